/*
 * Checks that every icon in Icons::ALL can be drawn from the program's bundled resources when the
 * theme has nothing, and that Icons::icon takes the theme's image when one exists under the icon's
 * theme name, except for the tray. A global gtest environment provides the QApplication that
 * drawing needs. ScopedIconTheme points QIcon at a chosen folder and theme for one test, then
 * restores the earlier settings. drawIcon renders an icon at 24x24 and counts its opaque pixels
 * and its pure red pixels, so a test can tell a theme image from a bundled one.
 */
#include "ui/texts/Icons.hpp"

#include "support/TempFolder.hpp"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

/// The application the icons need to draw, made before the first test unless another test file of
/// this program made one already.
class IconsTestApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt allows a single application object, so one is made only when none exists; otherwise
        // application_ stays null and TearDown destroys nothing.
        if (QCoreApplication::instance() == nullptr) application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    // argc and argv must stay valid for as long as the QApplication lives, so they are members
    // rather than locals of SetUp; argv ends with a null pointer.
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

// Registered during static initialisation, so SetUp runs before the first test; gtest owns the
// environment from here on.
[[maybe_unused]] const auto* const iconsTestApplication = ::testing::AddGlobalTestEnvironment(new IconsTestApplication);

constexpr int ICON_TEST_SIZE = 24;
const QColor ICON_TEST_THEME_COLOUR(255, 0, 0);

/// Sets the icon theme for one test and puts the previous one back after it.
class ScopedIconTheme {
public:
    // The initialiser list saves all four current settings before the body replaces them, so the
    // destructor can put them back.
    ScopedIconTheme(const QString& searchPath, const QString& name)
        : searchPaths_(QIcon::themeSearchPaths()),
          fallbackPaths_(QIcon::fallbackSearchPaths()),
          name_(QIcon::themeName()),
          fallbackName_(QIcon::fallbackThemeName()) {
        QIcon::setThemeSearchPaths({searchPath});
        // Clearing the fallback paths and giving the fallback theme the same name keeps lookups
        // inside searchPath alone.
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(name);
        QIcon::setFallbackThemeName(name);
    }
    ScopedIconTheme(const ScopedIconTheme&) = delete;
    ScopedIconTheme& operator=(const ScopedIconTheme&) = delete;
    ~ScopedIconTheme() {
        QIcon::setThemeSearchPaths(searchPaths_);
        QIcon::setFallbackSearchPaths(fallbackPaths_);
        QIcon::setThemeName(name_);
        QIcon::setFallbackThemeName(fallbackName_);
    }

private:
    QStringList searchPaths_;
    QStringList fallbackPaths_;
    QString name_;
    QString fallbackName_;
};

/// How many pixels of the icon drawn at 24x24 are not transparent, and how many are the theme's red.
struct DrawnIcon {
    int opaque = 0;
    int themeColoured = 0;
};

// The image is converted to ARGB32 so every pixel reads the same way; a pixel counts as theme red
// only when it is exactly (255,0,0) with full alpha. A wholly red icon therefore gives 24*24 = 576
// for both counts.
DrawnIcon drawIcon(const QIcon& icon) {
    const QPixmap pixmap = icon.pixmap(QSize(ICON_TEST_SIZE, ICON_TEST_SIZE));
    EXPECT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(ICON_TEST_SIZE, ICON_TEST_SIZE));
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    DrawnIcon drawn;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 0) ++drawn.opaque;
            if (pixel == ICON_TEST_THEME_COLOUR) ++drawn.themeColoured;
        }
    }
    return drawn;
}

TEST(IconsTest, EveryIconIsDrawnFromOurOwnFilesWhenTheThemeHasNone) {
    test::TempFolder folder;
    // The folder is empty, so the named theme cannot be found and every icon must come from the
    // bundled files.
    ScopedIconTheme theme(QString::fromStdString(folder.path()), QStringLiteral("twn-no-such-theme"));
    for (const Icon which : Icons::ALL) {
        SCOPED_TRACE(Icons::resourcePath(which).toStdString());
        EXPECT_TRUE(QFile::exists(Icons::resourcePath(which)));
        for (const QIcon& icon : {Icons::icon(which), Icons::bundled(which)}) {
            ASSERT_FALSE(icon.isNull());
            EXPECT_GT(drawIcon(icon).opaque, 0);
        }
    }
}

TEST(IconsTest, TheThemesIconIsPreferredExceptForTheTray) {
    // A theme with a plain red square under every name, our own among them.
    test::TempFolder folder;
    const QString themeFolder = QString::fromStdString(folder / "twn-red/24x24");
    ASSERT_TRUE(QDir().mkpath(themeFolder));
    std::ofstream(folder / "twn-red/index.theme") << "[Icon Theme]\nName=twn-red\nDirectories=24x24\n\n"
                                                     "[24x24]\nSize=24\nType=Fixed\n";
    QImage red(ICON_TEST_SIZE, ICON_TEST_SIZE, QImage::Format_ARGB32);
    red.fill(ICON_TEST_THEME_COLOUR);
    // The name "tarnwick" is added beside each non-empty theme name, so the tray could pick up a
    // red image too if it looked in the theme.
    QStringList names = {QStringLiteral("tarnwick")};
    for (const Icon which : Icons::ALL) {
        if (!Icons::themeName(which).isEmpty()) names << Icons::themeName(which);
    }
    for (const QString& name : names) ASSERT_TRUE(red.save(themeFolder + "/" + name + ".png"));
    ScopedIconTheme theme(QString::fromStdString(folder.path()), QStringLiteral("twn-red"));

    for (const Icon which : Icons::ALL) {
        SCOPED_TRACE(Icons::resourcePath(which).toStdString());
        const DrawnIcon themed = drawIcon(Icons::icon(which));
        // The tray has no theme name, and it must not draw a single red pixel even though the
        // theme has a red "tarnwick".
        if (which == Icon::Tray) {
            EXPECT_TRUE(Icons::themeName(which).isEmpty());
            EXPECT_EQ(themed.themeColoured, 0);
        } else {
            // All 576 pixels are red, so the whole image came from the theme.
            EXPECT_EQ(themed.themeColoured, ICON_TEST_SIZE * ICON_TEST_SIZE);
        }
        const DrawnIcon ours = drawIcon(Icons::bundled(which));
        EXPECT_GT(ours.opaque, 0);
        // A bundled icon never uses the theme, even when the theme has an image under its name.
        EXPECT_EQ(ours.themeColoured, 0);
    }
    EXPECT_EQ(drawIcon(Icons::tray()).themeColoured, 0);
}

}  // namespace
}  // namespace twn::ui
