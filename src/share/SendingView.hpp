#pragma once
// What the share window shows once it knows what to send: the summary, then either the question
// before a first send to a device or the card of the stage (the device list, the running send, its
// success or its failure). It keeps the device search running while it is on screen, during the
// send too.

#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/NearbyDevice.hpp"
#include "shared/desktop/SendQuestion.hpp"
#include "ui/texts/TransferTexts.hpp"
#include "ui/widgets/KeyedRows.hpp"
#include "ui/widgets/NearbyDeviceRow.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace twn::ui {
class AppModel;
class LookCard;
}  // namespace twn::ui

namespace twn::share {

class ShareSession;
class Summary;

/// What the window shows of a send that travels as several transfers: their bytes together; held
/// while every one that still runs is held, the holders of each counted; data moving while any
/// moves; otherwise the state of the last one (the files of a text with files). None for no transfer.
/// A send of many files goes in parts: `arrivedBytes` of its earlier parts count as sent, and the
/// total is at least `wholeBytes`, so the bar runs once over the whole send.
[[nodiscard]] std::optional<shared::app::ActiveTransfer::Status> sendingStatus(
    const std::vector<shared::app::ActiveTransfer>& transfers, std::int64_t arrivedBytes = 0,
    std::int64_t wholeBytes = 0);
/// Pause while data moves, resume while this side holds it, otherwise nothing; `status` is the
/// send's as a whole, and every transfer of the send is paused or resumed with it.
void sendingHoldAction(const shared::app::ActiveTransfer::Status& status,
                       const std::vector<shared::app::ActiveTransfer>& transfers);

class SendingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int SPACING = 14;
    static constexpr int INSET = 16;
    static constexpr int CARD_SPACING = 8;
    static constexpr int LIST_SPACING = 6;
    static constexpr int ROW_SPACING = 12;
    static constexpr int GLYPH_WIDTH = 28;

    static constexpr const char* SEND_TO = "SEND TO";
    static constexpr const char* LOOKING = ui::LOOKING_FOR_DEVICES;
    static constexpr const char* LOOKING_HINT = ui::OPEN_ON_OTHER_DEVICE;
    static constexpr const char* SENDING_TO = "Sending to ";
    static constexpr const char* KEEP_OPEN = "Keep this open until it is sent. Closing it stops the transfer.";
    static constexpr const char* TRY_AGAIN_BUTTON = "Try Again";

    /// Object names of the parts without one of their own, for the tests.
    static constexpr const char* CHOOSING_PART = "choosing";
    static constexpr const char* LOOKING_PART = "looking";
    static constexpr const char* CONFIRMATION_PART = "confirmation";
    static constexpr const char* PROGRESS_PART = "progress";
    static constexpr const char* WAITING_PART = "waitingBar";
    static constexpr const char* SENT_NOTE_PART = "sentNote";

    /// The session and its model outlive the view.
    SendingView(ShareSession& session, ui::AppModel& model, QWidget* parent = nullptr);
    ~SendingView() override;

    SendingView(const SendingView&) = delete;
    SendingView& operator=(const SendingView&) = delete;

    /// The device rows in the order shown, keyed by the device's id in hex.
    [[nodiscard]] std::vector<std::pair<std::string, QWidget*>> rows() const;
    /// Whether this view has asked for the device search and not given it up yet.
    [[nodiscard]] bool isLooking() const { return looking_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshConfirmation();
    void refreshSending();
    void refreshRows();
    void stopLooking();
    /// The model's transfers of the session's send, in the model's order.
    [[nodiscard]] std::vector<shared::app::ActiveTransfer> sendTransfers() const;

    ShareSession& session_;
    QPointer<ui::AppModel> model_;
    bool looking_ = false;

    Summary* summary_;
    QWidget* confirmation_;
    std::optional<shared::desktop::SendQuestion> asked_;

    QWidget* choosing_;
    ui::LookCard* lookingCard_;
    QLabel* lookingText_ = nullptr;
    QLabel* lookingHint_ = nullptr;
    QScrollArea* scroll_;
    QVBoxLayout* rowsLayout_;
    using DeviceRows = ui::KeyedRows<shared::app::NearbyDevice, ui::NearbyDeviceRow>;
    std::optional<DeviceRows> rows_;

    ui::LookCard* sending_;
    QLabel* sendingTitle_;
    QProgressBar* progress_;
    QWidget* statusRow_;
    QLabel* status_;
    QPushButton* hold_;
    QProgressBar* waiting_;

    ui::LookCard* sent_;
    QLabel* sentText_;
    QLabel* sentNote_;

    ui::LookCard* failed_;
    QLabel* failedText_;
};

}  // namespace twn::share
