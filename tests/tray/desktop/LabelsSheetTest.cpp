// A sheet of the device labels and platform glyphs as the user sees them on a real X screen: the
// labels in the device picker's own rows, written as tray-desktop-sheet-labels.png for a person to
// look at, and checked for what must show in it.
#include <gtest/gtest.h>

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/app/NearbyDevice.hpp"
#include "tray/DevicePickerView.hpp"
#include "tray/FakeNearby.hpp"
#include "ui/desktop/Screenshots.hpp"
#include "ui/widgets/DeviceLabel.hpp"
#include "ui/widgets/PlatformGlyph.hpp"

namespace twn::tray::test {
namespace {

using twn::test::FakeNearby;
using ui::DeviceLabel;
using ui::PlatformGlyph;
using ui::test::containsColour;
using ui::test::mainColour;
using ui::test::takeScreenshot;

constexpr int kSheetMargin = 16;
constexpr int kSheetSectionSpacing = 14;

// One device as the picker lists it; its row is found by the name given here.
struct SheetDevice {
    const char* rowName;
    std::optional<std::string> platform;
    shared::trust::DevicePresentation shown;
};

const SheetDevice kSheetDevices[] = {
    {"verified",
     "android",
     {.name = "Pixel 8", .shortFingerprint = "0101 0101 0101", .isKnown = true, .isVerified = true}},
    {"known", "ios", {.name = "Ann\u2019s iPhone", .shortFingerprint = "0202 0202 0202", .isKnown = true}},
    {"nameInUse", "linux", {.name = "Pixel 8", .shortFingerprint = "0303 0303 0303", .nameUsedByAnotherDevice = true}},
    {"longName",
     "windows",
     {.name = "<b>Office</b> desktop <img src=x> by the window in the far corner",
      .shortFingerprint = "0404 0404 0404"}},
};

shared::app::NearbyDevice sheetNearby(std::size_t index) {
    std::array<std::uint8_t, 32> digest{};
    digest.fill(static_cast<std::uint8_t>(index + 1));
    const SheetDevice& device = kSheetDevices[index];
    return {core::protocol::DeviceId::fromDigest(digest), device.platform, device.shown};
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
        glyph->setFixedSize(DevicePickerView::GLYPH_WIDTH, DevicePickerView::GLYPH_WIDTH);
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

class LabelSheet : public QWidget {
public:
    /// `nearby` must outlive the sheet: the picker asks it for the search to end when it goes.
    explicit LabelSheet(FakeNearby& nearby) {
        setWindowTitle(QStringLiteral("Tarnwick sheet: device labels"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kSheetMargin, kSheetMargin, kSheetMargin, kSheetMargin);
        column->setSpacing(kSheetSectionSpacing);
        for (std::size_t i = 0; i < std::size(kSheetDevices); ++i) nearby.devices.push_back(sheetNearby(i));
        auto* picker = new DevicePickerView(nearby.source(), this);
        // The search's spinner turns: the screen would not hold still to be compared with what Qt drew.
        picker->findChild<QWidget*>(QString::fromLatin1(DevicePickerView::BUSY_PART))->hide();
        addSection(*column, "Device labels", picker);
        addSection(*column, "Platform glyphs", sheetPlatformGlyphs(this));
        column->addStretch(1);
        // The picker lists the devices in the given order, one row each.
        const auto rows = picker->rows();
        if (rows.size() != std::size(kSheetDevices))
            throw std::runtime_error("the picker lists another number of rows");
        for (std::size_t i = 0; i < rows.size(); ++i) rows_.emplace(kSheetDevices[i].rowName, rows[i].second);
    }

    // Where WIDGET lies in the sheet.
    [[nodiscard]] QRect areaOf(const QWidget& widget) const {
        return {widget.mapTo(this, QPoint(0, 0)), widget.size()};
    }

    // A device's row by the name kSheetDevices gives it, or another part by its object name; or
    // the part NAME in there.
    [[nodiscard]] const QWidget& part(const char* row, const char* name = nullptr) const {
        const auto listed = rows_.find(row);
        const QWidget* found = listed != rows_.end() ? listed->second : findChild<QWidget*>(QString::fromLatin1(row));
        if (found != nullptr && name != nullptr) found = found->findChild<QWidget*>(QString::fromLatin1(name));
        if (found == nullptr)
            throw std::runtime_error(std::string("no part ") + row + (name ? std::string("/") + name : ""));
        return *found;
    }

private:
    void addSection(QVBoxLayout& column, const char* title, QWidget* content) {
        auto* heading = new QLabel(QString::fromLatin1(title), this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column.addWidget(heading);
        column.addWidget(content);
    }

    std::map<std::string, const QWidget*> rows_;
};

TEST(SheetTest, TheSheetOfDeviceLabelsAndGlyphsIsOnTheScreenAsQtDrewIt) {
    if (qEnvironmentVariableIsEmpty("TWN_SCREENSHOT")) {
        GTEST_SKIP() << "a window by its title needs the screenshot program (TWN_SCREENSHOT)";
    }
    FakeNearby nearby;
    LabelSheet sheet(nearby);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QImage drawn = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QString error;
    const auto shot = takeScreenshot(QStringLiteral("tray-desktop-sheet-labels"), sheet.windowTitle(), &error);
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

    // The Android head is stroked in the accent colour, alone and in the row that gives it that colour.
    const QRgb accent = sheet.palette().color(QPalette::Highlight).rgb();
    const auto* rowGlyph = sheet.part("verified").findChild<PlatformGlyph*>();
    ASSERT_NE(rowGlyph, nullptr);
    EXPECT_TRUE(containsColour(*shot, sheet.areaOf(*rowGlyph), accent));
    EXPECT_TRUE(containsColour(*shot, sheet.areaOf(sheet.part("android")), accent));

    // The hostile name is shown as the text it is, cut to the row.
    const auto* name = qobject_cast<const QLabel*>(&sheet.part("longName", DeviceLabel::NAME_PART));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().startsWith(QStringLiteral("<b>Office</b>")));
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace twn::tray::test
