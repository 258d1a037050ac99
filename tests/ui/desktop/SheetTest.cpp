// A sheet of the interface's small views as the user sees them on a real X screen, written as
// ui-desktop-sheet-labels.png for a person to look at, and checked for what must show in it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Screenshots.hpp"
#include "ui/DeviceLabel.hpp"
#include "ui/PlatformGlyph.hpp"

namespace twn::ui::test {
namespace {

// The device picker's measures, so that a row here looks as it will there.
constexpr int kSheetRowWidth = 320;
constexpr int kSheetGlyphColumn = 22;
constexpr int kSheetRowSpacing = 12;
constexpr int kSheetRowPadding = 2;
constexpr int kSheetMargin = 16;
constexpr int kSheetSectionSpacing = 14;

// One device as a row of the picker shows it: the glyph in the accent colour, then its label.
struct SheetDevice {
    const char* objectName;
    std::optional<std::string> platform;
    DeviceLabel::Fields fields;
};

QWidget* sheetDeviceRow(const SheetDevice& device, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(device.objectName));
    row->setFixedWidth(kSheetRowWidth);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, kSheetRowPadding, 0, kSheetRowPadding);
    layout->setSpacing(kSheetRowSpacing);
    auto* glyph = new PlatformGlyph(device.platform, row);
    glyph->setFixedWidth(kSheetGlyphColumn);
    glyph->setForegroundRole(QPalette::Highlight);
    layout->addWidget(glyph, 0, Qt::AlignVCenter);
    layout->addWidget(new DeviceLabel(device.fields, row), 1, Qt::AlignVCenter);
    return row;
}

QWidget* sheetDeviceLabels(QWidget* parent) {
    const SheetDevice devices[] = {
        {"verified", "android", {QStringLiteral("Pixel 8"), true, true, false}},
        {"known", "ios", {QStringLiteral("Ann\u2019s iPhone"), true, false, false}},
        {"nameInUse", "linux", {QStringLiteral("Pixel 8"), false, false, true}},
        {"longName",
         "windows",
         {QStringLiteral("<b>Office</b> desktop <img src=x> by the window in the far corner"), false, false, false}},
    };
    auto* section = new QWidget(parent);
    auto* rows = new QVBoxLayout(section);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const auto& device : devices) rows->addWidget(sheetDeviceRow(device, section));
    return section;
}

QWidget* sheetPlatformGlyphs(QWidget* parent) {
    const std::optional<std::string> platforms[] = {"android", "ios", "linux"};
    auto* section = new QWidget(parent);
    auto* grid = new QGridLayout(section);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(4);
    int column = 0;
    for (const auto& platform : platforms) {
        auto* glyph = new PlatformGlyph(platform, section);
        glyph->setObjectName(QString::fromStdString(*platform));
        glyph->setFixedSize(kSheetGlyphColumn, kSheetGlyphColumn);
        glyph->setForegroundRole(QPalette::Highlight);
        grid->addWidget(glyph, 0, column, Qt::AlignHCenter);
        auto* word = new QLabel(QString::fromStdString(*platform), section);
        word->setTextFormat(Qt::PlainText);
        grid->addWidget(word, 1, column, Qt::AlignHCenter);
        ++column;
    }
    grid->setColumnStretch(column, 1);
    return section;
}

// The sheet's sections, top to bottom. The transfer rows join as a section of their own here once
// they exist: a title and a function that makes the widget holding the rows.
struct SheetSection {
    const char* title;
    std::function<QWidget*(QWidget*)> make;
};
const SheetSection kSheetSections[] = {
    {"Device labels", sheetDeviceLabels},
    {"Platform glyphs", sheetPlatformGlyphs},
};

class LabelSheet : public QWidget {
public:
    LabelSheet() {
        setWindowTitle(QStringLiteral("Tarnwick sheet: device labels"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kSheetMargin, kSheetMargin, kSheetMargin, kSheetMargin);
        column->setSpacing(kSheetSectionSpacing);
        for (const auto& section : kSheetSections) {
            auto* title = new QLabel(QString::fromLatin1(section.title), this);
            QFont bold = title->font();
            bold.setBold(true);
            title->setFont(bold);
            column->addWidget(title);
            column->addWidget(section.make(this));
        }
        column->addStretch(1);
    }

    // Where WIDGET lies in the sheet.
    [[nodiscard]] QRect areaOf(const QWidget& widget) const {
        return {widget.mapTo(this, QPoint(0, 0)), widget.size()};
    }

    [[nodiscard]] const QWidget& part(const char* row, const char* name = nullptr) const {
        const auto* found = findChild<QWidget*>(QString::fromLatin1(row));
        if (found != nullptr && name != nullptr) found = found->findChild<QWidget*>(QString::fromLatin1(name));
        if (found == nullptr)
            throw std::runtime_error(std::string("no part ") + row + (name ? std::string("/") + name : ""));
        return *found;
    }
};

TEST(SheetTest, TheSheetOfDeviceLabelsAndGlyphsIsOnTheScreenAsQtDrewIt) {
    if (qEnvironmentVariableIsEmpty("TWN_SCREENSHOT")) {
        GTEST_SKIP() << "a window by its title needs the screenshot program (TWN_SCREENSHOT)";
    }
    LabelSheet sheet;
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QImage drawn = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QString error;
    const auto shot = takeScreenshot(QStringLiteral("ui-desktop-sheet-labels"), sheet.windowTitle(), &error);
    ASSERT_TRUE(shot) << error.toStdString();
    ASSERT_EQ(shot->size(), drawn.size());
    EXPECT_EQ(*shot, drawn);

    // The seal is in the verified row and in no other.
    const auto* sealPart = qobject_cast<const QLabel*>(&sheet.part("verified", DeviceLabel::SEAL_PART));
    ASSERT_NE(sealPart, nullptr);
    const QRgb seal = mainColour(sealPart->pixmap().toImage());
    struct SealCase {
        const char* row;
        bool sealed;
    };
    for (const SealCase c : {SealCase{"verified", true}, SealCase{"known", false}, SealCase{"nameInUse", false},
                             SealCase{"longName", false}}) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(containsColour(*shot, sheet.areaOf(sheet.part(c.row)), seal), c.sealed);
    }

    // The warning's triangle is in the row whose name another device uses.
    const QWidget& warning = sheet.part("nameInUse", DeviceLabel::WARNING_PART);
    ASSERT_TRUE(warning.isVisible());
    const auto* triangle = warning.findChild<QLabel*>(QString::fromLatin1(DeviceLabel::WARNING_ICON_PART));
    ASSERT_NE(triangle, nullptr);
    EXPECT_TRUE(containsColour(*shot, sheet.areaOf(*triangle), mainColour(triangle->pixmap().toImage())));
    EXPECT_FALSE(sheet.part("known", DeviceLabel::WARNING_PART).isVisible());

    // The Android head is stroked in the accent colour the row gives it.
    const QRgb accent = sheet.palette().color(QPalette::Highlight).rgb();
    EXPECT_TRUE(containsColour(*shot, sheet.areaOf(sheet.part("android")), accent));

    // The hostile name is shown as the text it is, cut to the row.
    const auto* name = qobject_cast<const QLabel*>(&sheet.part("longName", DeviceLabel::NAME_PART));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().startsWith(QStringLiteral("<b>Office</b>")));
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace twn::ui::test
