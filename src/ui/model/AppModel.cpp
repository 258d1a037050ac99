#include "ui/model/AppModel.hpp"

#include "shared/app/FailureText.hpp"
#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "ui/model/QtPosting.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace twn::ui {

using shared::desktop::Completion;
using shared::desktop::Engine;
using shared::desktop::EngineStart;
using shared::desktop::Outcome;

namespace {

/// A change's completion that tells `failed` its failure, if any; a close of the core is none.
Completion<void> failedOnly(AppModel::Failed failed) {
    if (!failed) return {};
    return [failed = std::move(failed)](Outcome<void> outcome) {
        if (outcome.succeeded() || outcome.wasCancelled()) return;
        bool held = false;
        try {
            std::rethrow_exception(outcome.failure());
        } catch (const shared::desktop::NotSaved&) {
            held = true;
        } catch (...) {
        }
        failed({shared::app::failureText(outcome.failure()), held});
    };
}

/// What the user is told of a send, or its next part, that did not start.
std::string refusalText(const shared::desktop::SendRefusal& refusal) {
    namespace refused = shared::desktop::send_refusal;
    if (std::holds_alternative<refused::NoText>(refusal)) return NO_TEXT;
    if (std::holds_alternative<refused::TextTooLong>(refusal)) return TEXT_TOO_LONG;
    if (const auto* unreadable = std::get_if<refused::Unreadable>(&refusal)) {
        return fileNameOf(unreadable->path) + CANNOT_BE_READ;
    }
    return NOT_STARTED + std::get<refused::NotStarted>(refusal).reason;
}

/// The settings and the known devices as the core will read them when it starts.
struct StoredValues {
    shared::settings::Settings settings;
    std::vector<shared::trust::TrustedDevice> trusted;
};

}  // namespace

AppModel::AppModel(AppSetup setup, AppEvents* events, Options options, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      events_(events),
      post_(postToQt()),
      log_(options.log != nullptr ? *options.log : systemLog()),
      schedule_(std::move(options.schedule)),
      checkServices_(options.checkServices ? std::move(options.checkServices)
                                           : std::function<MissingService()>(&PlatformCheck::missing)),
      host_(post_, std::move(options.buildPlatform)) {
    if (!schedule_) {
        schedule_ = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            QTimer::singleShot(delay, this, std::move(fn));
        };
    }
}

AppModel::~AppModel() = default;

shared::desktop::CoreHost::Handlers AppModel::handlers() {
    // Every handler runs on this thread and holds the model weakly; what the core made around them
    // stays with the core.
    return shared::desktop::CoreHost::Handlers{
        .text = whileAlive(this,
                           [](AppModel& model, core::protocol::DeviceId sender, std::string text) {
                               if (model.events_) model.events_->receivedText(text, model.displayName(sender));
                           }),
        .notification = whileAlive(
            this,
            [](AppModel& model, core::protocol::DeviceId sender, core::protocol::message::NotificationPayload notice) {
                if (model.events_) {
                    model.events_->receivedNotification(notice, model.displayName(sender));
                }
            }),
        // The stored-file callback holds the list, not the model.
        .stored = [files = storedFiles_](const shared::files::StoredFile& file) { files->record(file); },
        .failure = whileAlive(this, [](AppModel& model, std::exception_ptr failure) { model.reportFailure(failure); }),
        .waiting = whileAlive(this,
                              [](AppModel& model, shared::identity::SecretPlace place) {
                                  auto* starting = std::get_if<phase::Starting>(&model.phase_);
                                  if (starting == nullptr || model.shutDown_) return;
                                  starting->waitingFor = std::move(place);
                                  Q_EMIT model.phaseChanged();
                              }),
    };
}

const Engine* AppModel::engine() const {
    const auto* ready = std::get_if<phase::Ready>(&phase_);
    return ready != nullptr ? &ready->engine : nullptr;
}

void AppModel::start() {
    if (started_) return;
    started_ = true;
    if (std::holds_alternative<AppSetup::App>(setup_.role)) readStored();
    launch();
}

void AppModel::readStored() {
    runOffQt(
        this,
        [folder = setup_.dataDirectory] {
            return StoredValues{shared::desktop::DataFolder::storedSettings(folder),
                                shared::desktop::DataFolder::storedDevices(folder)};
        },
        [](AppModel& model, StoredValues stored) {
            // What the running core tells is newer than what it found stored.
            if (model.shutDown_ || model.engine() != nullptr) return;
            model.settings_ = std::move(stored.settings);
            model.trusted_ = std::move(stored.trusted);
            Q_EMIT model.settingsChanged();
            Q_EMIT model.trustedChanged();
        });
}

void AppModel::retryStart() {
    if (shutDown_ || !started_) return;
    if (!std::holds_alternative<phase::NoIdentity>(phase_) && !std::holds_alternative<phase::StartFailed>(phase_)) {
        return;
    }
    phase_ = phase::Starting{};
    Q_EMIT phaseChanged();
    launch();
}

void AppModel::startAsNewDevice() {
    const auto* none = std::get_if<phase::NoIdentity>(&phase_);
    using Trouble = shared::identity::SecretTrouble;
    if (shutDown_ || none == nullptr || (none->kind != Trouble::Missing && none->kind != Trouble::NotAKey)) return;
    phase_ = phase::Starting{};
    Q_EMIT phaseChanged();
    launch(true);
}

void AppModel::launch(bool startAsNewDevice) {
    // The identity's store is made on the core, from where it is kept.
    shared::desktop::CoreHost::Identity identity;
    identity.startAsNewDevice = startAsNewDevice;
    if (const auto* file = std::get_if<AppSetup::File>(&setup_.identity)) {
        if (file->path == shared::desktop::joinPath(setup_.dataDirectory, shared::desktop::DataFolder::KEY_FILE_NAME)) {
            // The user's setting keeps it in the data folder's key file, which its record speaks of.
            identity.keyring = false;
        } else {
            identity.keyFile = file->path;
        }
    }
    auto done =
        whileAlive(this, [](AppModel& model, Outcome<EngineStart> outcome) { model.started(std::move(outcome)); });
    if (const auto* app = std::get_if<AppSetup::App>(&setup_.role)) {
        host_.start(setup_.dataDirectory, app->receivedFiles, app->partials, setup_.version, std::move(identity),
                    handlers(), std::move(done));
    } else {
        const auto& sender = std::get<AppSetup::Sender>(setup_.role);
        host_.startSending(setup_.dataDirectory, sender.records, setup_.version, std::move(identity), handlers(),
                           std::move(done));
    }
}

void AppModel::started(Outcome<EngineStart> outcome) {
    const phase::Ready* ready = nullptr;
    std::optional<phase::Ready> running;
    if (outcome.succeeded()) {
        if (const auto* engineReady = std::get_if<shared::desktop::engine_start::Ready>(&outcome.value())) {
            running.emplace(phase::Ready{engineReady->engine});
        }
    }
    if (shutDown_) {
        // A start that answers after the shutdown is not used, and not tried again.
        phase_ = phase::StartFailed{CLOSING};
        Q_EMIT phaseChanged();
        return;
    }
    if (!running) {
        // An identity that cannot be read stays so until the user has done something about it (and
        // reading a locked keyring again would ask them again); any other failure may pass by itself.
        if (!outcome.succeeded()) {
            const std::string reason =
                outcome.wasCancelled() ? std::string(CLOSING) : shared::app::failureText(outcome.failure());
            // Said once per reason, not at every attempt.
            if (reason != lastStartFailure_) log_.write("Tarnwick: the start failed: " + reason);
            lastStartFailure_ = reason;
            phase_ = phase::StartFailed{reason};
            schedule_(START_RETRY, whileAlive(this, [](AppModel& model) {
                          if (std::holds_alternative<phase::StartFailed>(model.phase_)) model.retryStart();
                      }));
        } else {
            const auto& none = std::get<shared::desktop::engine_start::NoIdentity>(outcome.value());
            const std::string reason = none.cause ? shared::app::failureText(none.cause) : std::string(NOT_A_KEY);
            log_.write("Tarnwick: no identity: " + reason);
            phase_ = phase::NoIdentity{reason, none.place, none.kind};
        }
        Q_EMIT phaseChanged();
        return;
    }
    phase_ = std::move(*running);
    ready = std::get_if<phase::Ready>(&phase_);
    Q_EMIT phaseChanged();
    bind(ready->engine);
    if (std::holds_alternative<AppSetup::App>(setup_.role)) {
        (void)ready->engine.watchWaiting(
            whileAlive(this, [](AppModel& model, std::vector<shared::app::WaitingTransfer> v) {
                if (model.shutDown_) return;
                model.waiting_ = std::move(v);
                Q_EMIT model.waitingChanged();
            }));
    }
    if (lookers_ > 0 && !looking_) looking_ = ready->engine.lookForDevices();
    checkServices();
}

void AppModel::checkServices() {
    if (checking_ || shutDown_ || engine() == nullptr) return;
    checking_ = true;
    runOffQt(this, checkServices_, [](AppModel& model, MissingService missing) {
        model.checking_ = false;
        if (model.shutDown_) return;
        if (missing != model.missing_) {
            model.missing_ = missing;
            Q_EMIT model.missingServiceChanged();
        }
        if (missing == MissingService::None || model.recheckPlanned_) return;
        model.recheckPlanned_ = true;
        model.schedule_(std::chrono::duration_cast<std::chrono::milliseconds>(SERVICE_RECHECK),
                        whileAlive(&model, [](AppModel& again) {
                            again.recheckPlanned_ = false;
                            again.checkServices();
                        }));
    });
}

void AppModel::bind(const Engine& engine) {
    // The watches end with the core's scope; the model never stops them.
    (void)engine.watchActive(whileAlive(
        this, [](AppModel& model, std::vector<shared::app::ActiveTransfer> v) { model.setTransfers(std::move(v)); }));
    (void)engine.watchQuestions(whileAlive(this, [](AppModel& model, std::vector<shared::desktop::OfferQuestion> v) {
        if (model.shutDown_) return;
        model.prompts_ = std::move(v);
        Q_EMIT model.promptsChanged();
    }));
    (void)engine.watchSendQuestions(whileAlive(this, [](AppModel& model, std::vector<shared::desktop::SendQuestion> v) {
        if (model.shutDown_) return;
        // An answered question stays listed until the answer reaches the core: it is not shown, nor
        // answered, again. Ids the core no longer lists are forgotten.
        std::set<std::uint64_t> stillAnswered;
        std::erase_if(v, [&model, &stillAnswered](const shared::desktop::SendQuestion& question) {
            if (!model.answered_.contains(question.id)) return false;
            stillAnswered.insert(question.id);
            return true;
        });
        model.answered_ = std::move(stillAnswered);
        model.confirmations_ = std::move(v);
        Q_EMIT model.confirmationsChanged();
    }));
    (void)engine.watchNearby(whileAlive(this, [](AppModel& model, std::vector<shared::app::NearbyDevice> v) {
        model.nearby_ = std::move(v);
        Q_EMIT model.nearbyChanged();
    }));
    (void)engine.watchTrusted(whileAlive(this, [](AppModel& model, std::vector<shared::trust::TrustedDevice> v) {
        model.trusted_ = std::move(v);
        Q_EMIT model.trustedChanged();
    }));
    (void)engine.watchSettings(whileAlive(this, [](AppModel& model, shared::settings::Settings v) {
        model.settings_ = std::move(v);
        Q_EMIT model.settingsChanged();
    }));
    (void)engine.watchReceiving(whileAlive(this, [](AppModel& model, shared::receiving::ReceivingState v) {
        model.receiving_ = std::move(v);
        Q_EMIT model.receivingChanged();
        // An advertisement that fails may be a service that went: asked again, so the user is told which.
        model.checkServices();
    }));
    (void)engine.watchEnded(
        whileAlive(this, [](AppModel& model, shared::app::EndedTransfer ended) { model.transferEnded(ended); }));
}

void AppModel::setTransfers(std::vector<shared::app::ActiveTransfer> transfers) {
    // A list posted before the shutdown and run after it is dropped: the model keeps nothing past it.
    if (shutDown_) return;
    transfers_ = std::move(transfers);
    Q_EMIT transfersChanged();
}

void AppModel::transferEnded(const shared::app::EndedTransfer& ended) {
    std::vector<std::string> paths;
    if (ended.device()) paths = storedFiles_->take(*ended.device(), ended.offer().transferId);
    if (events_) events_->transferEnded(ended, paths);
}

void AppModel::reportFailure(const std::exception_ptr& failure) {
    log_.write("Tarnwick: unexpected failure: " + shared::app::failureText(failure));
}

void AppModel::tellSendFailed(const std::string& message, const shared::app::NearbyDevice& device) {
    if (events_) events_->sendFailed(message, device.shown.name);
}

void AppModel::send(std::optional<std::string> text, std::vector<std::string> files, shared::app::NearbyDevice device,
                    Started started, std::optional<shared::desktop::SendResumption> resumes) {
    const Engine* running = engine();
    if (running == nullptr) {
        // Said as a change asked for now is: a pick that vanished would leave the user waiting.
        const std::string failure = std::string(NOT_STARTED) + NOT_RUNNING;
        tellSendFailed(failure, device);
        if (started) started(Listed{{}, false, failure});
        return;
    }
    // Kept to name the files a later part would have carried, should they be dropped.
    auto chosen = std::make_shared<const std::vector<std::string>>(files);
    auto listedFiles = std::make_shared<std::size_t>(0);
    shared::desktop::SendChoice choice{std::move(text), std::move(files), std::move(resumes)};
    running->send(
        device, std::move(choice),
        whileAlive(this, [device, started = std::move(started), chosen, listedFiles](
                             AppModel& model, shared::desktop::SendListed listed) {
            for (const shared::desktop::SendPart& part : listed.parts) {
                *listedFiles = std::max(*listedFiles, part.firstFile + part.fileCount);
            }
            Listed told{std::move(listed.parts), listed.more && !model.shutDown_, std::nullopt};
            // The later parts go only once the one before them arrived. Whoever follows the parts
            // hears it from them; otherwise nothing else would say that the rest never went.
            if (!started && !listed.more && !listed.refused && !model.shutDown_ && *listedFiles < chosen->size()) {
                model.tellSendFailed(
                    restNotSentText(chosen->size() - *listedFiles, chosen->size(), chosen->at(*listedFiles)), device);
            }
            if (listed.refused) {
                if (const auto* notStarted = std::get_if<shared::desktop::send_refusal::NotStarted>(&*listed.refused)) {
                    model.log_.write("Tarnwick: unexpected failure: " + notStarted->reason);
                }
                // Said where the user looks, not only in the log: a window waiting for this
                // send would otherwise wait for good.
                told.failure = refusalText(*listed.refused);
                told.refused = listed.refused;
                model.tellSendFailed(*told.failure, device);
            }
            if (started) started(std::move(told));
        }));
}

void AppModel::sendText(const std::string& text, const shared::app::NearbyDevice& device) {
    send(text, {}, device);
}

void AppModel::updateSettings(Engine::SettingsChange change, Failed failed) {
    const Engine* running = engine();
    if (running == nullptr) {
        if (failed) failed({NOT_RUNNING});
        return;
    }
    // A failure leaves the settings as they were, which the views show.
    running->updateSettings(std::move(change), failedOnly(std::move(failed)));
}

void AppModel::withTrust(core::protocol::DeviceId id, shared::desktop::TrustAction action, Failed failed) {
    const Engine* running = engine();
    if (running == nullptr) {
        if (failed) failed({NOT_RUNNING});
        return;
    }
    Completion<void> told = failedOnly(std::move(failed));
    running->withTrust(id, action,
                       [told = std::move(told), model = QPointer<AppModel>(this), id, action](Outcome<void> outcome) {
                           if (model && !outcome.wasCancelled()) model->trustChangeEnded(id, action, outcome);
                           if (told) told(std::move(outcome));
                       });
}

void AppModel::trustChangeEnded(const core::protocol::DeviceId& id, const shared::desktop::TrustAction& action,
                                const Outcome<void>& outcome) {
    if (outcome.succeeded()) {
        // The store writes its whole document: a change saved now saved every earlier one.
        if (unsavedTrust_.empty()) return;
        unsavedTrust_.clear();
        Q_EMIT unsavedTrustChanged();
        return;
    }
    try {
        std::rethrow_exception(outcome.failure());
    } catch (const shared::desktop::NotSaved&) {
        std::erase_if(unsavedTrust_, [&](const UnsavedTrustChange& held) {
            return held.id == id && held.action.index() == action.index();
        });
        unsavedTrust_.push_back({id, action, {shared::app::failureText(outcome.failure()), true}});
        Q_EMIT unsavedTrustChanged();
    } catch (...) {
        // Not made: nothing holds.
    }
}

void AppModel::startLooking() {
    ++lookers_;
    checkServices();
    if (looking_) return;
    if (const Engine* running = engine()) looking_ = running->lookForDevices();
}

void AppModel::stopLooking() {
    const int before = lookers_;
    lookers_ = std::max(0, lookers_ - 1);
    if (before > 1) return;
    if (looking_) looking_->stop();
    looking_.reset();
}

void AppModel::answer(const shared::desktop::SendQuestion& question, bool yes) {
    const Engine* running = engine();
    if (running == nullptr || !answered_.insert(question.id).second) return;
    const std::uint64_t id = question.id;
    std::erase_if(confirmations_, [id](const shared::desktop::SendQuestion& open) { return open.id == id; });
    Q_EMIT confirmationsChanged();
    running->answerSendQuestion(id, yes, {});
}

void AppModel::answerPrompt(const shared::desktop::OfferQuestion& question, bool accept) {
    if (const Engine* running = engine()) running->answerQuestion(question.id, accept, {});
}

std::vector<shared::app::WaitingTransfer> AppModel::waitingNotActive() const {
    return ui::waitingNotActive(waiting_, transfers_);
}

std::string AppModel::displayName(const core::protocol::DeviceId& id) const {
    const std::string hex = shared::desktop::deviceIdHex(id);
    for (const auto& device : trusted_) {
        if (shared::desktop::deviceIdHex(device.id) == hex) return device.displayName();
    }
    return ui::UNKNOWN_DEVICE;
}

void AppModel::cancelSending(Completion<void> done) {
    const Engine* running = engine();
    if (running == nullptr) {
        if (done) done(Outcome<void>::success());
        return;
    }
    const std::vector<shared::desktop::SendQuestion> open = confirmations_;
    for (const shared::desktop::SendQuestion& question : open) answer(question, false);
    // The core lists no later part of a send once this cancel has reached it.
    running->cancelSending(CANCEL_LIMIT_MILLIS, std::move(done));
}

void AppModel::shutdown(Completion<void> closed) {
    if (looking_) looking_->stop();
    looking_.reset();
    if (shutDown_) {
        // Told, like the first call, only once the core has ended.
        host_.close(std::move(closed));
        return;
    }
    shutDown_ = true;
    // What the core gave goes now, on this thread, while the core still runs, not with the model
    // after the core has stopped.
    transfers_.clear();
    waiting_.clear();
    prompts_.clear();
    confirmations_.clear();
    answered_.clear();
    Q_EMIT transfersChanged();
    Q_EMIT waitingChanged();
    Q_EMIT promptsChanged();
    Q_EMIT confirmationsChanged();
    host_.close(std::move(closed));
}

}  // namespace twn::ui
