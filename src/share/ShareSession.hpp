#pragma once
// One start of the share program, from its window's opening to its end: it checks that the
// application has started here once, starts the app model send-only with a records folder of its
// own, looks at what it was given, sends it to the device the user picks, follows the outcome, and
// at the end stops the core and tells the application that new records wait for it.

#include "share/SharedItems.hpp"
#include "shared/desktop/SendChoice.hpp"
#include "shared/desktop/SendTries.hpp"
#include "ui/launch/Configuration.hpp"
#include "ui/model/AppEvents.hpp"
#include "ui/model/AppModel.hpp"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace twn::share {

namespace stage {
/// The core is starting and the items are being looked at.
struct Loading {
    friend bool operator==(const Loading&, const Loading&) = default;
};
/// The application has never started on this computer (or its data folder cannot be found).
struct AppNotSetUp {
    friend bool operator==(const AppNotSetUp&, const AppNotSetUp&) = default;
};
/// The core could not load this device's identity, or the application found none it could use.
struct NoIdentity {
    /// Why, as the application's menu says it; empty when the core tells no more.
    std::string reason{};
    friend bool operator==(const NoIdentity&, const NoIdentity&) = default;
};
/// The core could not start, for a reason other than the identity; the model tries again.
struct StartFailed {
    std::string reason;
    friend bool operator==(const StartFailed&, const StartFailed&) = default;
};
/// Nothing usable was given.
struct NothingToSend {
    friend bool operator==(const NothingToSend&, const NothingToSend&) = default;
};
/// The nearby devices are listed for the user to pick one.
struct Choosing {
    friend bool operator==(const Choosing&, const Choosing&) = default;
};
struct Sending {
    std::string to;
    friend bool operator==(const Sending&, const Sending&) = default;
};
struct Sent {
    std::string to;
    /// What this side counts as with the device without the device having said so; empty when it
    /// confirmed everything.
    std::string note{};
    friend bool operator==(const Sent&, const Sent&) = default;
};
/// The send did not happen or did not complete; the message says why.
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace stage

/// What the window shows.
using ShareStage = std::variant<stage::Loading, stage::AppNotSetUp, stage::NoIdentity, stage::StartFailed,
                                stage::NothingToSend, stage::Choosing, stage::Sending, stage::Sent, stage::Failed>;

/// "Loading", ..., "Sending(to=NAME)", "Sent(to=NAME)", "Sent(to=NAME, NOTE)", "Failed(MESSAGE)".
[[nodiscard]] std::string toString(const ShareStage& stage);

/// What tests replace in a session; the program uses the defaults.
struct ShareSessionOptions {
    /// Reads the configuration of this process; throws std::runtime_error when it cannot.
    std::function<ui::Configuration()> configuration;
    ui::AppModel::Options model;
    /// The runtime folder of the application's single-instance socket; SingleInstance's default
    /// when empty.
    QString instanceFolder;
    /// How long a completed send stays on screen before the session closes by itself.
    std::chrono::milliseconds closeDelay{1200};
};

class ShareSession final : public ui::AppEvents {
    Q_OBJECT
public:
    using Options = ShareSessionOptions;
    using Load = std::function<SharedItems::Loaded()>;
    using Finish = std::function<void()>;

    static constexpr const char* SEND_NOT_STARTED = "The send could not be started.";
    /// After the key file's path, where the application stopped at something that is no key.
    static constexpr std::string_view NOT_A_KEY = " is not a Tarnwick key: Tarnwick has no identity to send with.";
    /// Before what of a send arrived when the rest did not.
    static constexpr const char* ARRIVED = "Arrived: ";
    static constexpr const char* THE_TEXT = "the text";
    /// Before the files that went whole to the device without it saying it holds them: those sent
    /// before a file of this side's could no longer be read, which it keeps and Try Again does not send
    /// again, and those of a transfer it ended itself, which Try Again sends again.
    static constexpr const char* SENT_WHOLE = "Sent in full, may have arrived: ";
    /// Under what Try Again sends to the device tried, when that is less than everything.
    static constexpr const char* OTHER_DEVICE_GETS_ALL = "Another device gets all of it.";
    /// Files named in a line, at most; more are counted.
    static constexpr std::size_t NAMED_FILES = 3;

    /// `load` is called once, off the Qt thread, when the core has started; `finish` once, as the last
    /// step of close.
    ShareSession(Load load, Finish finish, Options options = {}, QObject* parent = nullptr);
    ~ShareSession() override;

    /// Finds the data folder and the mark of the application, starts the model, then looks at the
    /// items and picks the stage. Returns at once; stops at its next step once closing began.
    void start();
    /// Sends every item to `device` (after a failure and Try Again, only what did not arrive there);
    /// only while choosing, and only once the model runs. The send has ended when every transfer it
    /// made has: it failed when one of them failed, saying what arrived, and it is sent only when
    /// all of them completed.
    void send(const shared::app::NearbyDevice& device);
    /// Back to the device list after a failure; the next send carries only what did not arrive.
    void tryAgain();
    /// Once: answers open questions no, cancels the sends (within the model's limit), closes the
    /// core, tells the application that records wait, and runs `finish`.
    void close();

    [[nodiscard]] const ShareStage& stage() const { return stage_; }
    [[nodiscard]] const SharedItems& items() const { return items_; }
    [[nodiscard]] int unreadable() const { return static_cast<int>(leftOut_.size()); }
    /// The arguments left out, and why.
    [[nodiscard]] const std::vector<LeftOutItem>& leftOut() const { return leftOut_; }
    /// The sizes of the files to send added up, as the file system told them when they were looked at.
    [[nodiscard]] std::int64_t fileBytes() const { return fileBytes_; }
    /// The model, from the moment start made it; none before and without the application's mark.
    [[nodiscard]] ui::AppModel* model() const { return model_.get(); }
    [[nodiscard]] bool isClosing() const { return closing_; }
    /// The transfers of the send that run now; empty while none is known to run.
    [[nodiscard]] const std::vector<core::protocol::message::TransferId>& sends() const { return sends_; }
    /// The bytes of the send's parts that have already arrived (a send of many files goes in parts),
    /// those of an earlier try included.
    [[nodiscard]] std::int64_t arrivedBytes() const { return arrivedBytes_; }
    /// What the next send to the device tried last carries: every item, or after a failure what of
    /// the last send did not arrive there. Another device gets every item.
    [[nodiscard]] shared::desktop::SendChoice nextSend() const;
    /// What the window sums up: while a try runs and once it is sent, what it carries; after a
    /// failure, what Try Again to the same device sends; before the first try, every item.
    [[nodiscard]] SharedItems nextItems() const;
    /// The sizes of `nextItems`'s files added up.
    [[nodiscard]] std::int64_t nextFileBytes() const;
    /// Said under `nextItems` when Try Again to the device tried carries less than another device
    /// would get; empty otherwise.
    [[nodiscard]] std::string nextNote() const;
    /// This session's records folder; empty before start made the model.
    [[nodiscard]] const std::string& recordsFolder() const { return records_; }

    // AppEvents: the model tells these on the Qt thread.
    void receivedText(const std::string& text, const std::string& deviceName) override;
    void receivedNotification(const core::protocol::message::NotificationPayload& notification,
                              const std::string& deviceName) override;
    void transferEnded(const shared::app::EndedTransfer& ended, const std::vector<std::string>& storedPaths) override;
    void sendFailed(const std::string& message, const std::string& deviceName) override;

Q_SIGNALS:
    void stageChanged();
    void itemsChanged();
    /// The transfers the send runs as changed: told, or one of them ended.
    void sendsChanged();
    void modelChanged();
    void closingChanged();

private:
    /// What is looked at off the Qt thread once the core has started.
    struct Looked {
        SharedItems::Loaded loaded;
        std::vector<std::int64_t> fileSizes;
    };

    void started();
    void looked(Looked looked);
    /// The stage the model's phase and the items call for once the items were looked at.
    void pickStage();
    void setStage(ShareStage stage);
    void closeSoon();
    void finishClosing();
    void sendStarted(ui::AppModel::Listed listed);
    void sendEnded(const shared::app::EndedTransfer& ended);
    /// Shows how the whole send ended, once none of its transfers runs and no more will come.
    void concludeSend();
    /// `failure` with what of the send is with the device tried, over every try to it.
    [[nodiscard]] std::string failureMessage(const std::string& failure) const;
    /// "Sent in full, may have arrived: …" for the device tried; empty when there is nothing to say.
    [[nodiscard]] std::string sentWholeLine() const;
    /// What the window sums up, as a try (see `nextItems`).
    [[nodiscard]] shared::desktop::SendTries::Try shownTry() const;
    /// Every item given, as one send.
    [[nodiscard]] shared::desktop::SendChoice allItems() const;

    Load load_;
    Finish finish_;
    Options options_;
    ShareStage stage_ = stage::Loading{};
    SharedItems items_;
    std::vector<LeftOutItem> leftOut_;
    std::int64_t fileBytes_ = 0;
    /// Each file's size, in the order of `items_.files`.
    std::vector<std::int64_t> fileSizes_;
    std::string records_;
    bool closing_ = false;
    bool loaded_ = false;
    /// The transfers of the send that have not ended, as the model told them once it started them.
    std::vector<core::protocol::message::TransferId> sends_;
    /// The send across its tries: what is with the receiver, and what Try Again carries.
    shared::desktop::SendTries tries_;
    /// What the current try carries, and to which device.
    shared::desktop::SendTries::Try try_;
    std::optional<core::protocol::DeviceId> tryDevice_;
    std::string tryDeviceName_;
    /// The next send is Try Again after a failure: it carries what `tries_` says is left.
    bool retry_ = false;
    /// Every transfer the current try listed, with what it carried.
    std::vector<shared::desktop::SendPart> listed_;
    /// How each transfer of the current try that has ended, ended.
    std::vector<shared::desktop::PartEnd> ends_;
    /// Ends that arrived before the model told which transfers the send made.
    std::vector<shared::app::EndedTransfer> earlyEnds_;
    /// True from the send until the model told the last transfers it makes for it.
    bool listing_ = false;
    /// The peer's name as the first end of the send gave it; none before.
    std::optional<std::string> endedPeer_;
    std::int64_t arrivedBytes_ = 0;
    /// The first failure among the send's transfers (or why a part could not start), shown when
    /// the last one ends.
    std::optional<std::string> sendFailure_;
    bool cancelledHere_ = false;
    std::unique_ptr<ui::AppModel> model_;
};

}  // namespace twn::share
