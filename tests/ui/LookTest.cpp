#include "ui/look/Look.hpp"

#include "ui/QtTestApplication.hpp"
#include "ui/desktop/ChosenPalette.hpp"

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

[[maybe_unused]] const bool lookTestApplication = (twn::test::QtTestApplication::ensure(), true);

TEST(LookTest, KeptSecondaryTextFollowsEachPaletteWithoutBlendingFromItself) {
    QWidget window;
    auto* label = new QLabel(&window);
    Look::keepSecondary(label);
    const QPalette light = window.palette();
    // Back to light last: a colour blended from the one set before would drift further each time.
    const struct {
        const char* name;
        QPalette palette;
    } cases[] = {{"light", light}, {"dark", twn::test::darkTestPalette()}, {"light again", light}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.setPalette(c.palette);
        EXPECT_EQ(label->palette().color(label->foregroundRole()), Look::secondary(c.palette));
    }
}

}  // namespace
}  // namespace twn::ui
