/*
 * Tests NearbyDeviceRow in both of its press shapes: with a Send button, and with the whole row
 * clickable. A fixed device whose name is flagged as used by another device gives the row a status
 * label and a warning label to check. The tests check the label colours inside the row, which
 * press emits the row's clicked signal, and that the warning wraps and the row grows to fit it in
 * a narrow list.
 */
#include "ui/widgets/NearbyDeviceRow.hpp"

#include "ui/QtTestApplication.hpp"
#include "ui/look/Look.hpp"
#include "ui/widgets/DeviceLabel.hpp"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

[[maybe_unused]] const bool nearbyRowTestApplication = (test::QtTestApplication::ensure(), true);

// Built the same way on every call, so row.device() can be compared with a fresh copy. The
// shared-name flag gives the row a warning to show.
shared::app::NearbyDevice nearbyRowTestDevice() {
    std::array<std::uint8_t, 32> digest{};
    digest.fill(7);
    shared::trust::DevicePresentation shown;
    shown.name = "Desk";
    shown.nameUsedByAnotherDevice = true;
    return {core::protocol::DeviceId::fromDigest(digest), std::string("linux"), shown};
}

struct NearbyRowCase {
    std::string_view name;
    NearbyDeviceRow::Press press;
    // True for the whole-row shape, which has no Send button and emits clicked when pressed
    // anywhere.
    bool rowTakesThePress;
};

const NearbyRowCase kNearbyRowCases[] = {
    {"send button", NearbyDeviceRow::Press::SendButton, false},
    {"whole row", NearbyDeviceRow::Press::WholeRow, true},
};

TEST(NearbyDeviceRowTest, TheLabelKeepsItsColoursInsideTheRow) {
    for (const NearbyRowCase& c : kNearbyRowCases) {
        SCOPED_TRACE(c.name);
        NearbyDeviceRow row({.press = c.press, .glyphWidth = 22, .margins = {}}, nullptr);
        row.present(nearbyRowTestDevice());
        const auto* status = row.findChild<QLabel*>(QString::fromLatin1(DeviceLabel::STATUS_PART));
        const auto* warning = row.findChild<QLabel*>(QString::fromLatin1(DeviceLabel::WARNING_TEXT_PART));
        ASSERT_NE(status, nullptr);
        ASSERT_NE(warning, nullptr);
        // The status label uses the row palette's secondary colour, and the warning uses the
        // Warning state colour, both derived from the row's own palette.
        EXPECT_EQ(status->palette().color(status->foregroundRole()), Look::secondary(row.palette()));
        EXPECT_EQ(warning->palette().color(warning->foregroundRole()),
                  Look::stateColour(Look::State::Warning, row.palette()));
    }
}

TEST(NearbyDeviceRowTest, IsClickedThroughItsSendButtonOrAnywhereOnItAsItsShapeSays) {
    for (const NearbyRowCase& c : kNearbyRowCases) {
        SCOPED_TRACE(c.name);
        NearbyDeviceRow row({.press = c.press, .glyphWidth = 22, .margins = {}}, nullptr);
        row.present(nearbyRowTestDevice());
        // Sizing to the hint gives the row a real height, so the click lands at its vertical
        // middle, two pixels from its left edge.
        row.resize(row.sizeHint());
        // clicked is QAbstractButton's signal, so the row itself is the button whose clicks are
        // counted.
        QSignalSpy clicked(&row, &QAbstractButton::clicked);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(2, row.height() / 2));
        EXPECT_EQ(clicked.count(), c.rowTakesThePress ? 1 : 0) << "a press on the row's picture";
        auto* send = row.findChild<QPushButton*>(QString::fromLatin1(NearbyDeviceRow::SEND_PART));
        EXPECT_EQ(send != nullptr, !c.rowTakesThePress);
        if (send != nullptr) {
            send->click();
            // The press on the row counted nothing in this shape, so this single click must come
            // from the Send button.
            EXPECT_EQ(clicked.count(), 1) << "the Send button clicks the row";
        }
        EXPECT_EQ(row.device(), nearbyRowTestDevice());
    }
}

TEST(NearbyDeviceRowTest, GrowsToAWarningThatWrapsInANarrowList) {
    for (const NearbyRowCase& c : kNearbyRowCases) {
        SCOPED_TRACE(c.name);
        // A list as narrow as the picker's, with its stretch last: the warning must wrap, and the
        // row must be as tall as its lines rather than as its one-line size.
        QWidget list;
        auto* layout = new QVBoxLayout(&list);
        auto* row = new NearbyDeviceRow({.press = c.press, .glyphWidth = 22, .margins = {}}, &list);
        layout->addWidget(row);
        layout->addStretch(1);
        row->present(nearbyRowTestDevice());
        // The list is shown and exposed so its layout really runs at a width of 260, where the
        // warning cannot fit on one line.
        list.resize(260, 400);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        const auto* warning = row->findChild<QLabel*>(QString::fromLatin1(DeviceLabel::WARNING_TEXT_PART));
        ASSERT_NE(warning, nullptr);
        // A height for its width greater than one line's height means the warning wraps.
        ASSERT_GT(warning->heightForWidth(warning->width()), warning->fontMetrics().height()) << "the warning wraps";
        EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
        // The warning's bottom edge stays inside the row, so the row has grown to hold every line.
        EXPECT_LE(warning->geometry().bottom(), row->height());
    }
}

}  // namespace
}  // namespace twn::ui
