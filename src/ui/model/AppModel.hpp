#pragma once
// The one object through which both desktop programs see and drive the core. It owns the entry
// object, starts the core with an AppSetup, and republishes the engine's values as properties that
// the views read on the Qt thread, each with its change signal; views re-read the model on a signal
// and keep no copies. It also holds the files stored per incoming transfer and the counted device
// search, and tells its events object what the views do not poll.
//
// Every value from a core thread reaches the model only through the entry object's post onto the
// Qt thread, with the model held weakly: a value that arrives after the model is gone is dropped.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/NearbyDevice.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "shared/desktop/CoreHost.hpp"
#include "shared/desktop/Engine.hpp"
#include "shared/desktop/OfferQuestion.hpp"
#include "shared/desktop/SendChoice.hpp"
#include "shared/desktop/SendQuestion.hpp"
#include "shared/receiving/ReceivingState.hpp"
#include "shared/settings/Settings.hpp"
#include "shared/trust/TrustedDevice.hpp"
#include "ui/launch/AppSetup.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/AppEvents.hpp"
#include "ui/model/ChangeFailure.hpp"
#include "ui/model/PlatformCheck.hpp"
#include "ui/model/StoredFiles.hpp"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace twn::ui {

namespace phase {
/// The core has not answered yet.
struct Starting {
    /// Where the identity is kept that the start has been waiting for a while; none before that.
    std::optional<shared::identity::SecretPlace> waitingFor{};
};
/// The core runs; the views act on it through the model.
struct Ready {
    shared::desktop::Engine engine;
};
/// This device's identity cannot be read, or a new one cannot be stored: nothing can be sent or
/// received until it can. Tried again only when the user asks (reading a locked keyring asks them).
struct NoIdentity {
    /// The store's own words, when it gave a failure.
    std::string reason;
    /// Where the identity is kept.
    shared::identity::SecretPlace place;
    /// Whether it cannot be read, is missing (made before and gone now), or is not a key.
    shared::identity::SecretTrouble kind = shared::identity::SecretTrouble::Failed;
};
/// The core could not be started for another reason; it is tried again after START_RETRY.
struct StartFailed {
    std::string reason;
};
}  // namespace phase

/// A change of a known device that is in effect but could not be saved: it holds until the core
/// closes, or until a later change of the known devices is saved, which saves it too.
struct UnsavedTrustChange {
    core::protocol::DeviceId id;
    shared::desktop::TrustAction action;
    ChangeFailure failure;
};

/// What tests replace in the app model; the programs use the defaults.
struct AppModelOptions {
    /// This build's platform when none.
    shared::desktop::CoreHost::BuildPlatform buildPlatform;
    /// The system log when none.
    SystemLog* log = nullptr;
    /// Runs a function on the Qt thread after a delay; a Qt single-shot timer when none.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> schedule;
    /// Which service that finding devices needs is missing, asked off the Qt thread; the system's
    /// own (`PlatformCheck::missing`) when none.
    std::function<MissingService()> checkServices;
};

class AppModel : public QObject {
    Q_OBJECT
public:
    using Phase = std::variant<phase::Starting, phase::Ready, phase::NoIdentity, phase::StartFailed>;
    /// Runs `fn` on the Qt thread after `delay`.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

    using Options = AppModelOptions;

    /// The reasons of the phases the core gives none for.
    static constexpr const char* CLOSING = "Tarnwick is closing";
    static constexpr const char* NOT_A_KEY = "what is stored is not a key";
    /// The pause before a failed start is tried again.
    static constexpr std::chrono::seconds START_RETRY{10};
    /// How often a missing service is asked for again while it is missing.
    static constexpr std::chrono::seconds SERVICE_RECHECK{3};
    /// How long `cancelSending` waits for the sends to end.
    static constexpr std::int64_t CANCEL_LIMIT_MILLIS = 3000;

    /// Starts nothing. `events` is held weakly. On the Qt thread, with a Qt application running.
    AppModel(AppSetup setup, AppEvents* events, Options options = {}, QObject* parent = nullptr);
    /// Closes the core and waits for it (see CoreHost); values still on their way are dropped.
    ~AppModel() override;

    /// Starts the core by the setup's role; `phase` becomes Ready, NoIdentity or StartFailed when it
    /// answers, and then the model follows the engine's values. Called once; returns at once.
    void start();
    /// Starts the core again after NoIdentity or StartFailed; does nothing in any other phase.
    void retryStart();
    /// What the user confirmed when this device's identity is missing: starts the core again with a
    /// new identity kept where the missing one was (or with the missing one, should it be back by
    /// now), or in place of what is there and is no key, which is kept aside. Does nothing unless the
    /// phase is NoIdentity of kind Missing or NotAKey.
    void startAsNewDevice();

    [[nodiscard]] const Phase& phase() const { return phase_; }
    /// The running engine while Ready; none otherwise.
    [[nodiscard]] const shared::desktop::Engine* engine() const;
    [[nodiscard]] const std::vector<shared::app::ActiveTransfer>& transfers() const { return transfers_; }
    /// The incoming transfers that wait for their sender (the application only).
    [[nodiscard]] const std::vector<shared::app::WaitingTransfer>& waiting() const { return waiting_; }
    /// The open questions about incoming offers, oldest first.
    [[nodiscard]] const std::vector<shared::desktop::OfferQuestion>& prompts() const { return prompts_; }
    /// The open questions whether to send, oldest first, as the core lists them.
    [[nodiscard]] const std::vector<shared::desktop::SendQuestion>& confirmations() const { return confirmations_; }
    [[nodiscard]] const std::vector<shared::app::NearbyDevice>& nearby() const { return nearby_; }
    /// The known devices as the core lists them; until it runs (the application only), as stored.
    [[nodiscard]] const std::vector<shared::trust::TrustedDevice>& trusted() const { return trusted_; }
    /// The changes of known devices that hold only until Tarnwick quits, oldest first; of each
    /// kind of change of a device, the last.
    [[nodiscard]] const std::vector<UnsavedTrustChange>& unsavedTrust() const { return unsavedTrust_; }
    /// The settings as the core published them; until it runs (the application only), as stored,
    /// once read; none before that.
    [[nodiscard]] const std::optional<shared::settings::Settings>& settings() const { return settings_; }
    [[nodiscard]] const std::optional<shared::receiving::ReceivingState>& receiving() const { return receiving_; }
    [[nodiscard]] const AppSetup& setup() const { return setup_; }
    /// How many views want the device search now.
    [[nodiscard]] int lookers() const { return lookers_; }
    /// True while the device search runs.
    [[nodiscard]] bool isLooking() const { return looking_.has_value(); }
    /// The service that finding devices needs and that was missing when last asked (while Ready).
    [[nodiscard]] MissingService missingService() const { return missing_; }

    // --- Actions: on the Qt thread; those that need the core do nothing until Ready. ---

    /// Transfers of a send, in order, as they were listed, each with what of the send it carries;
    /// `more` while later parts of the send wait for them.
    struct Listed {
        std::vector<shared::desktop::SendPart> parts;
        bool more = false;
        /// Why nothing (more) of the send could start, as the user is told; none otherwise.
        std::optional<std::string> failure;
        /// What the engine refused, where it did, for a window that words it in its own way.
        std::optional<shared::desktop::SendRefusal> refused = std::nullopt;
    };
    /// Told once for the transfers a send starts at first, and again for each later part; the last
    /// time with `more` false. No parts and no more: nothing (further) could start.
    using Started = std::function<void(Listed)>;

    /// Sends `text` (if any) and then `files`, in order, to `device`, as one transfer or more, and
    /// tells `started` which. The core makes and holds the items: a text with files goes alone,
    /// first; files beyond what one offer carries go as consecutive transfers, each once the one
    /// before it has arrived, and the rest are dropped when one does not arrive: without `started`,
    /// that is told through `sendFailed`. A text that cannot be sent, a file that cannot be read or
    /// a core that does not run is told through `sendFailed` (and `started`), and nothing is sent.
    /// `resumes`: the first files continue that transfer, as SendChoice says.
    void send(std::optional<std::string> text, std::vector<std::string> files, shared::app::NearbyDevice device,
              Started started = {}, std::optional<shared::desktop::SendResumption> resumes = std::nullopt);
    /// Sends a non-empty text (the clipboard's) to `device`.
    void sendText(const std::string& text, const shared::app::NearbyDevice& device);
    /// Told on the Qt thread when a change of the core's settings or trust was not made or not saved.
    using Failed = std::function<void(const ChangeFailure& failure)>;
    /// Stores the settings `change` gives; `failed` hears when they could not be stored (or the core
    /// is not running): the settings then stay as they were, or as changed until Tarnwick quits.
    void updateSettings(shared::desktop::Engine::SettingsChange change, Failed failed = {});
    /// Applies `action` to a known device; `failed` as for updateSettings.
    void withTrust(core::protocol::DeviceId id, shared::desktop::TrustAction action, Failed failed = {});
    /// Counted: the device search runs from the first start until the last stop (or shutdown).
    /// A start before Ready is counted, and the search begins when the core is ready.
    void startLooking();
    void stopLooking();
    /// Answers a question whether to send through the engine by its id; the first answer counts.
    /// The question leaves `confirmations` when the core lists it no more.
    void answer(const shared::desktop::SendQuestion& question, bool yes);
    /// Answers an incoming offer's question; the first answer counts.
    void answerPrompt(const shared::desktop::OfferQuestion& question, bool accept);
    /// The waiting transfers that are not running now.
    [[nodiscard]] std::vector<shared::app::WaitingTransfer> waitingNotActive() const;
    /// How this user knows the device, or "Unknown device".
    [[nodiscard]] std::string displayName(const core::protocol::DeviceId& id) const;
    /// Answers every open question "no", then cancels every send and waits until none runs, for at
    /// most CANCEL_LIMIT_MILLIS; `done` is called on the Qt thread (at once unless Ready).
    void cancelSending(shared::desktop::Completion<void> done);
    /// Stops the device search and closes the core; the model sends nothing afterwards. `closed`,
    /// if given, is called once every task of the core has ended, also for a second call, which
    /// does nothing more.
    void shutdown(shared::desktop::Completion<void> closed = {});

Q_SIGNALS:
    void phaseChanged();
    void transfersChanged();
    void waitingChanged();
    void promptsChanged();
    void confirmationsChanged();
    void nearbyChanged();
    void trustedChanged();
    void unsavedTrustChanged();
    void settingsChanged();
    void receivingChanged();
    void missingServiceChanged();

private:
    /// Reads the settings and the known devices the core will start with, for the views to show
    /// until it runs.
    void readStored();
    /// Starts the core; `startAsNewDevice` makes a new identity where the one made here is missing.
    void launch(bool startAsNewDevice = false);
    void started(shared::desktop::Outcome<shared::desktop::EngineStart> outcome);
    /// Asks which service is missing, unless an answer is awaited; asks again while one is missing.
    void checkServices();
    void bind(const shared::desktop::Engine& engine);
    void setTransfers(std::vector<shared::app::ActiveTransfer> transfers);
    void transferEnded(const shared::app::EndedTransfer& ended);
    void reportFailure(const std::exception_ptr& failure);
    /// Keeps or lets go of the changes of known devices that are not saved, by how `action` ended.
    void trustChangeEnded(const core::protocol::DeviceId& id, const shared::desktop::TrustAction& action,
                          const shared::desktop::Outcome<void>& outcome);
    /// The handlers of a start: each holds the model weakly.
    [[nodiscard]] shared::desktop::CoreHost::Handlers handlers();
    void tellSendFailed(const std::string& message, const shared::app::NearbyDevice& device);

    AppSetup setup_;
    QPointer<AppEvents> events_;
    shared::desktop::Post post_;
    SystemLog& log_;
    Schedule schedule_;
    std::shared_ptr<StoredFiles> storedFiles_ = std::make_shared<StoredFiles>();

    Phase phase_ = phase::Starting{};
    std::vector<shared::app::ActiveTransfer> transfers_;
    std::vector<shared::app::WaitingTransfer> waiting_;
    std::vector<shared::desktop::OfferQuestion> prompts_;
    std::vector<shared::desktop::SendQuestion> confirmations_;
    /// Send questions answered here that the core may still list.
    std::set<std::uint64_t> answered_;
    std::vector<shared::app::NearbyDevice> nearby_;
    std::vector<shared::trust::TrustedDevice> trusted_;
    std::vector<UnsavedTrustChange> unsavedTrust_;
    std::optional<shared::settings::Settings> settings_;
    std::optional<shared::receiving::ReceivingState> receiving_;

    std::function<MissingService()> checkServices_;
    MissingService missing_ = MissingService::None;
    bool checking_ = false;
    std::string lastStartFailure_;
    bool recheckPlanned_ = false;

    std::optional<shared::desktop::Watching> looking_;
    int lookers_ = 0;
    bool started_ = false;
    bool shutDown_ = false;

    // Last: the core ends first, while everything its last posts could reach still exists.
    shared::desktop::CoreHost host_;
};

}  // namespace twn::ui
