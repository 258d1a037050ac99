// The transfer rows as the user sees them on a real X screen, written as tray-desktop-sheet-rows.png
// for a person to look at, and checked for what must show in it.
#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "tray/TransferRowLayout.hpp"
#include "tray/TransferRowView.hpp"
#include "ui/desktop/Screenshots.hpp"
#include "ui/texts/Icons.hpp"

namespace twn::tray::test {
namespace {

using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using shared::app::ActiveTransfer;
using shared::app::WaitingTransfer;
using ui::test::containsColour;
using ui::test::mainColour;
using ui::test::takeScreenshot;
namespace active_status = shared::app::active_status;

constexpr int kRowsSheetMargin = 16;
constexpr int kRowsSheetSpacing = 14;

const std::string kIncomingMovingId = "in:" + std::string(64, '7') + ":" + std::string(32, 'a');
const std::string kOutgoingMovingId = "out:" + std::string(32, 'b');
const std::string kPausedId = "out:" + std::string(32, 'c');
const std::string kWaitingId = "in:" + std::string(64, '7') + ":" + std::string(32, 'd');

Offer rowsSheetFile(std::string name, std::int64_t size) {
    return Offer{TransferId(std::string(32, 'e')),
                 {OfferItem{ItemKind::File, size, std::move(name), std::nullopt, std::nullopt}}};
}

ActiveTransfer rowsSheetActive(const std::string& id, bool incoming, std::string device, std::string file,
                               ActiveTransfer::Status status) {
    const std::int64_t total = std::visit(
        [](const auto& s) -> std::int64_t {
            if constexpr (requires { s.total; }) return s.total;
            return 0;
        },
        status);
    // An incoming row names its sender, as every row the engine lists does: a row without one has no buttons.
    const std::array<std::uint8_t, 32> digest{7};
    return {id,
            incoming,
            std::move(device),
            rowsSheetFile(std::move(file), total),
            std::move(status),
            [](bool) {},
            [] {},
            false,
            incoming ? std::optional(DeviceId::fromDigest(digest)) : std::nullopt};
}

WaitingTransfer rowsSheetWaiting() {
    const std::array<std::uint8_t, 32> digest{7};
    constexpr std::int64_t total = 4'200'000'000;
    return {kWaitingId,
            DeviceId::fromDigest(digest),
            "Ann\u2019s iPhone",
            rowsSheetFile("Holiday in the mountains, 2024.mkv", total),
            total / 4,
            total,
            0,
            std::nullopt,
            [](bool) {},
            [] {}};
}

// What each row shows, and so what its part of the screen must show.
struct RowsSheetRow {
    const char* name;
    bool arrowInFullColour;
    // The bar's filled share, from 0 to 1.
    double filled;
    ui::Icon hold;
};
const RowsSheetRow kRowsSheetRows[] = {
    {"incomingMoving", true, 0.4, ui::Icon::Pause},
    {"outgoingMoving", true, 0.75, ui::Icon::Pause},
    {"paused", false, 0.3, ui::Icon::Resume},
    {"waiting", false, 0.25, ui::Icon::Pause},
};

// One window holding a row of each kind, each row looking its transfer up in the lists here, as the
// tray's list does in the app model's.
class RowsSheet : public QWidget {
public:
    RowsSheet() {
        setWindowTitle(QStringLiteral("Tarnwick sheet: transfer rows"));
        active_ = {
            rowsSheetActive(kIncomingMovingId, true, "Ann\u2019s iPhone", "IMG_2024-07-14_beach.jpg",
                            active_status::Moving{1'680'000, 4'200'000}),
            rowsSheetActive(kOutgoingMovingId, false, "Desk", "Quarterly report, final version (2).pdf",
                            active_status::Moving{750'000, 1'000'000}),
            rowsSheetActive(kPausedId, false, "Desk", "notes.txt", active_status::Paused{true, false, 3'000, 10'000}),
        };
        waiting_ = {rowsSheetWaiting()};
        const auto findActive = [this](const std::string& id) { return listedTransfer(active_, id); };
        const auto findWaiting = [this](const std::string& id) { return listedTransfer(waiting_, id); };

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kRowsSheetMargin, kRowsSheetMargin, kRowsSheetMargin, kRowsSheetMargin);
        column->setSpacing(kRowsSheetSpacing);
        auto* title = new QLabel(QStringLiteral("Transfer rows"), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        auto* rows = new QVBoxLayout;
        rows->setSpacing(0);
        column->addLayout(rows);
        const auto add = [&](QWidget* row, const char* name) {
            row->setObjectName(QString::fromLatin1(name));
            rows->addWidget(row);
        };
        add(new TransferRowView(kIncomingMovingId, findActive, this), "incomingMoving");
        add(new TransferRowView(kOutgoingMovingId, findActive, this), "outgoingMoving");
        add(new TransferRowView(kPausedId, findActive, this), "paused");
        add(new TransferRowView(kWaitingId, findWaiting, this), "waiting");
        column->addStretch(1);
    }

    [[nodiscard]] QRect areaOf(const QWidget& widget) const {
        return {widget.mapTo(this, QPoint(0, 0)), widget.size()};
    }

    template <typename Part = QWidget>
    [[nodiscard]] const Part& part(const char* row, const char* name) const {
        const auto* found = findChild<QWidget*>(QString::fromLatin1(row));
        const Part* inside = found ? found->findChild<Part*>(QString::fromLatin1(name)) : nullptr;
        if (inside == nullptr) throw std::runtime_error(std::string("no part ") + row + "/" + name);
        return *inside;
    }

private:
    std::vector<ActiveTransfer> active_;
    std::vector<WaitingTransfer> waiting_;
};

// The colour an icon is drawn in at the size and mode a row shows it.
QRgb rowsSheetIconColour(ui::Icon icon, int side, QIcon::Mode mode) {
    return mainColour(ui::Icons::icon(icon).pixmap(QSize(side, side), 1.0, mode).toImage());
}

TEST(RowsSheetTest, TheSheetOfTransferRowsIsOnTheScreenAsQtDrewIt) {
    if (qEnvironmentVariableIsEmpty("TWN_SCREENSHOT")) {
        GTEST_SKIP() << "a window by its title needs the screenshot program (TWN_SCREENSHOT)";
    }
    RowsSheet sheet;
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_EQ(sheet.devicePixelRatioF(), 1.0) << "the checks below count screen pixels as the sheet's";
    const QImage drawn = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QString error;
    const auto shot = takeScreenshot(QStringLiteral("tray-desktop-sheet-rows"), sheet.windowTitle(), &error);
    ASSERT_TRUE(shot) << error.toStdString();
    ASSERT_EQ(shot->size(), drawn.size());
    EXPECT_EQ(*shot, drawn);

    // The bars' filled colour, from the middle of a bar that is full: whatever the style draws a chunk
    // in. Not the bar's most common colour: in a dark palette that may be the frame's, which an empty
    // bar has too.
    QProgressBar full;
    full.setTextVisible(false);
    full.setRange(0, 1);
    full.setValue(1);
    full.resize(TransferRowLayout::WIDTH, TransferRowLayout::PROGRESS_HEIGHT);
    const QImage fullImage = full.grab().toImage();
    const QRgb chunk = fullImage.pixel(fullImage.width() / 2, fullImage.height() / 2);
    QProgressBar empty;
    empty.setTextVisible(false);
    empty.setRange(0, 1);
    empty.setValue(0);
    empty.resize(full.size());
    ASSERT_FALSE(containsColour(empty.grab().toImage(), empty.rect(), chunk)) << "a bar's fill must show";

    const QRgb arrowNormal[] = {
        rowsSheetIconColour(ui::Icon::Receiving, TransferRowLayout::DIRECTION_ICON_SIZE, QIcon::Normal),
        rowsSheetIconColour(ui::Icon::Sending, TransferRowLayout::DIRECTION_ICON_SIZE, QIcon::Normal)};
    for (const RowsSheetRow& row : kRowsSheetRows) {
        SCOPED_TRACE(row.name);
        // The arrow is there, in full colour only while data moves.
        const auto& direction = sheet.part<QLabel>(row.name, "direction");
        const QRect arrowArea = sheet.areaOf(direction);
        const QRgb arrow = mainColour(direction.pixmap().toImage());
        EXPECT_TRUE(containsColour(*shot, arrowArea, arrow));
        const bool fullColour =
            containsColour(*shot, arrowArea, arrowNormal[0]) || containsColour(*shot, arrowArea, arrowNormal[1]);
        EXPECT_EQ(fullColour, row.arrowInFullColour);

        // The bar is filled as far as the transfer went, and no further.
        const QRect bar = sheet.areaOf(sheet.part<QProgressBar>(row.name, "progress"));
        const int edge = bar.left() + static_cast<int>(bar.width() * row.filled);
        const int slack = bar.width() / 20;
        // Just short of where the fill should end: a bar filled less than the transfer went misses it.
        EXPECT_TRUE(containsColour(*shot, QRect(QPoint(edge - slack, bar.top()), QSize(1, bar.height())), chunk));
        EXPECT_FALSE(containsColour(*shot, QRect(QPoint(edge + slack, bar.top()), bar.bottomRight()), chunk));

        // The hold button offers what applies to the row, and the cancel button is there.
        const auto& hold = sheet.part<QToolButton>(row.name, "hold");
        ASSERT_TRUE(hold.isVisible());
        const int buttonSide = TransferRowLayout::BUTTON_ICON_SIZE;
        EXPECT_TRUE(hold.icon().pixmap(buttonSide).toImage() == ui::Icons::icon(row.hold).pixmap(buttonSide).toImage())
            << "the hold button shows another icon";
        EXPECT_TRUE(
            containsColour(*shot, sheet.areaOf(hold), rowsSheetIconColour(row.hold, buttonSide, QIcon::Normal)));
        const auto& cancel = sheet.part<QToolButton>(row.name, "cancel");
        EXPECT_TRUE(containsColour(*shot, sheet.areaOf(cancel),
                                   rowsSheetIconColour(ui::Icon::Cancel, buttonSide, QIcon::Normal)));
    }
}

}  // namespace
}  // namespace twn::tray::test
