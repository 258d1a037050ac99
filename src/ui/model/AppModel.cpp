#include "ui/model/AppModel.hpp"

#include "core/protocol/ProtocolLimits.hpp"
#include "shared/app/FailureText.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/desktop/IdentityChoice.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "ui/model/ConfirmationSweep.hpp"
#include "ui/model/InTurn.hpp"
#include "ui/model/QtPosting.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QTimer>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <iterator>

namespace twn::ui {

using shared::desktop::Completion;
using shared::desktop::Engine;
using shared::desktop::EngineStart;
using shared::desktop::Outcome;

namespace {

/// The failure's own words, for the log.
/// The name a file is known by in a message: the last component of its path.
std::string lastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

AppModel::AppModel(AppSetup setup, AppEvents* events, Options options, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      events_(events),
      post_(postToQt()),
      log_(options.log != nullptr ? *options.log : systemLog()),
      now_(options.now ? std::move(options.now) : Clock([] { return std::chrono::system_clock::now(); })),
      schedule_(std::move(options.schedule)),
      checkServices_(options.checkServices ? std::move(options.checkServices)
                                           : std::function<MissingService()>(&PlatformCheck::missing)),
      host_(post_, std::move(options.buildPlatform)) {
    // The core's services are its own adapters; the model only gives what they do on this thread.
    const QPointer<AppModel> model(this);
    deliveries_ = std::make_shared<shared::desktop::PostedDelivery>(
        post_, shared::desktop::PostedDelivery::Handlers{
                   .text =
                       [model](core::protocol::DeviceId sender, std::string text) {
                           if (model && model->events_) model->events_->receivedText(text, model->displayName(sender));
                       },
                   .notification =
                       [model](core::protocol::DeviceId sender, core::protocol::message::NotificationPayload notice) {
                           if (model && model->events_) {
                               model->events_->receivedNotification(notice, model->displayName(sender));
                           }
                       },
               });
    confirmer_ = std::make_shared<shared::desktop::PostedConfirmer>(
        post_, [model](shared::trust::DevicePresentation device, shared::desktop::PostedConfirmer::Answer answer) {
            // Nobody asks once the model is gone: the send is not confirmed.
            if (!model) return answer(false);
            model->addConfirmation(std::move(device), std::move(answer));
        });
    if (!schedule_) {
        schedule_ = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            QTimer::singleShot(delay, this, std::move(fn));
        };
    }
}

AppModel::~AppModel() = default;

std::shared_ptr<shared::desktop::PostedDelivery> AppModel::deliveries() const {
    return deliveries_;
}

std::shared_ptr<shared::desktop::PostedConfirmer> AppModel::confirmer() const {
    return confirmer_;
}

const Engine* AppModel::engine() const {
    const auto* ready = std::get_if<phase::Ready>(&phase_);
    return ready != nullptr ? &ready->engine : nullptr;
}

void AppModel::start() {
    if (started_) return;
    started_ = true;
    launch();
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
    if (shutDown_ || none == nullptr || none->kind != shared::identity::SecretTrouble::Missing) return;
    phase_ = phase::Starting{};
    Q_EMIT phaseChanged();
    launch(shared::identity::KeptSecretStore::WhenMissing::MakeNew);
}

void AppModel::launch(shared::identity::KeptSecretStore::WhenMissing whenMissing) {
    std::shared_ptr<shared::identity::SecretStore> secrets;
    const auto* file = std::get_if<AppSetup::File>(&setup_.identity);
    if (file != nullptr &&
        file->path != shared::desktop::joinPath(setup_.dataDirectory, shared::desktop::IdentityChoice::KEY_FILE_NAME)) {
        // A key file of its own, which the data folder's record does not speak of.
        secrets = host_.fileSecrets(file->path);
        if (whenMissing == shared::identity::KeptSecretStore::WhenMissing::MakeNew) {
            secrets = std::make_shared<shared::identity::KeptSecretStore>(std::move(secrets), whenMissing);
        }
    } else {
        secrets = host_.identityStore(setup_.dataDirectory, {.keyring = file == nullptr, .whenMissing = whenMissing});
    }
    auto reportFailure =
        whileAlive(this, [](AppModel& model, std::exception_ptr failure) { model.reportFailure(failure); });
    auto done =
        whileAlive(this, [](AppModel& model, Outcome<EngineStart> outcome) { model.started(std::move(outcome)); });
    if (const auto* app = std::get_if<AppSetup::App>(&setup_.role)) {
        // The stored-file callback holds the list, not the model.
        auto stored = [files = storedFiles_](const shared::files::StoredFile& file) { files->record(file); };
        host_.start(setup_.dataDirectory, app->receivedFiles, app->partials, setup_.version, deliveries_, confirmer_,
                    std::move(secrets), std::move(stored), std::move(reportFailure), std::move(done));
    } else {
        const auto& sender = std::get<AppSetup::Sender>(setup_.role);
        host_.startSending(setup_.dataDirectory, sender.records, setup_.version, confirmer_, std::move(secrets),
                           std::move(reportFailure), std::move(done));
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
    sweepConfirmations();
}

void AppModel::sweepConfirmations() {
    const auto now = now_();
    for (const auto& stale : ConfirmationSweep::stale(transfers_, confirmations_, now)) answer(stale, false);
    const auto due = ConfirmationSweep::due(transfers_, confirmations_, now);
    if (!due || (sweepDue_ && *sweepDue_ <= *due)) return;
    sweepDue_ = due;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    schedule_(delay, whileAlive(this, [](AppModel& model) {
                  model.sweepDue_.reset();
                  model.sweepConfirmations();
              }));
}

void AppModel::transferEnded(const shared::app::EndedTransfer& ended) {
    // Before the end is told, so whoever follows the send learns at once whether more of it comes.
    if (ended.sent()) continueChain(ended);
    std::vector<std::string> paths;
    if (ended.device()) paths = storedFiles_->take(*ended.device(), ended.offer().transferId);
    if (events_) events_->transferEnded(ended, paths);
}

void AppModel::addConfirmation(shared::trust::DevicePresentation device, std::function<void(bool)> answer) {
    confirmations_.push_back(
        std::make_shared<PendingConfirmation>(PendingConfirmation{std::move(device), now_(), std::move(answer)}));
    Q_EMIT confirmationsChanged();
}

void AppModel::reportFailure(const std::exception_ptr& failure) {
    log_.write("Tarnwick: unexpected failure: " + shared::app::failureText(failure));
}

void AppModel::tellSendFailed(const std::string& message, const shared::app::NearbyDevice& device) {
    if (events_) events_->sendFailed(message, device.shown.name);
}

void AppModel::send(std::optional<std::string> text, std::vector<std::string> files, shared::app::NearbyDevice device,
                    Started started) {
    if (engine() == nullptr) return;
    std::vector<shared::transfer::OutgoingContent> contents;
    if (text) {
        std::optional<shared::transfer::OutgoingContent> content = Engine::textContent(*text);
        if (!content) {
            tellSendFailed(text->empty() ? NO_TEXT : TEXT_TOO_LONG, device);
            return;
        }
        contents.push_back(std::move(*content));
    }
    // Each file is opened by the core, one after the other; the first that cannot be read ends the
    // send before anything is sent.
    std::function<void(const std::string&, Completion<shared::transfer::OutgoingContent>)> open =
        [model = QPointer<AppModel>(this)](const std::string& path,
                                           Completion<shared::transfer::OutgoingContent> done) {
            if (!model) {
                done(Outcome<shared::transfer::OutgoingContent>::cancelled());
                return;
            }
            model->host_.file(path, std::move(done));
        };
    std::function<void(std::vector<Outcome<shared::transfer::OutgoingContent>>)> opened =
        whileAlive(this, [contents = std::move(contents), files, device, started = std::move(started)](
                             AppModel& model, std::vector<Outcome<shared::transfer::OutgoingContent>> outcomes) {
            std::vector<shared::transfer::OutgoingContent> all = contents;
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                if (!outcomes[i].succeeded()) {
                    model.tellSendFailed(lastComponent(files[i]) + CANNOT_BE_READ, device);
                    return;
                }
                all.push_back(outcomes[i].value());
            }
            model.sendContents(std::move(all), device, started);
        });
    eachInTurn<std::string, shared::transfer::OutgoingContent>(std::move(files), std::move(open), std::move(opened));
}

struct AppModel::SendChain {
    shared::app::NearbyDevice device;
    std::deque<std::vector<shared::transfer::OutgoingContent>> waiting;
    /// The part that must arrive before the next is sent; none while it is being listed.
    std::optional<core::protocol::message::TransferId> running;
    Started started;
};

void AppModel::sendContents(std::vector<shared::transfer::OutgoingContent> contents,
                            const shared::app::NearbyDevice& device, Started started) {
    const Engine* running = engine();
    if (running == nullptr || contents.empty()) return;
    // A receiver takes a text only as an offer of its own, so a text with files goes first, alone.
    std::vector<std::vector<shared::transfer::OutgoingContent>> sends;
    if (contents.size() > 1 && contents.front().item.kind == core::protocol::message::ItemKind::Text) {
        sends.push_back({contents.front()});
        contents.erase(contents.begin());
    }
    // An offer carries so many items at most; the rest go as later parts, one at a time, so a
    // receiver is never asked to take more transfers at once than it runs.
    constexpr auto PART = static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER);
    auto chain = std::make_shared<SendChain>(SendChain{device, {}, std::nullopt, std::move(started)});
    for (std::size_t from = 0; from < contents.size(); from += PART) {
        const auto first = contents.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = contents.begin() + static_cast<std::ptrdiff_t>(std::min(contents.size(), from + PART));
        chain->waiting.emplace_back(std::make_move_iterator(first), std::make_move_iterator(last));
    }
    sends.push_back(std::move(chain->waiting.front()));
    chain->waiting.pop_front();
    const std::size_t chained = sends.size() - 1;
    // Each send is listed at once and followed through the transfers; what started is told once,
    // when every listing has answered, in the order of the sends.
    struct Listing {
        std::vector<std::optional<core::protocol::message::TransferId>> ids;
        std::size_t answered = 0;
    };
    auto listing = std::make_shared<Listing>(Listing{{}, 0});
    listing->ids.resize(sends.size());
    for (std::size_t index = 0; index < sends.size(); ++index) {
        running->send(device, std::move(sends[index]),
                      whileAlive(this, [listing, index, chained, chain, device](
                                           AppModel& model, Outcome<core::protocol::message::TransferId> listed) {
                          if (listed.succeeded()) {
                              listing->ids[index] = listed.value();
                              // Known before its end can come, which is posted after this answer.
                              if (index == chained) chain->running = listed.value();
                          } else if (!listed.wasCancelled()) {
                              // Said where the user looks, not only in the log: a window waiting for this send
                              // would otherwise wait for good.
                              model.reportFailure(listed.failure());
                              model.tellSendFailed(NOT_STARTED + shared::app::failureText(listed.failure()), device);
                          }
                          if (++listing->answered < listing->ids.size()) return;
                          const bool more = chain->running.has_value() && !chain->waiting.empty() && !model.shutDown_;
                          if (more) model.chains_.push_back(chain);
                          std::vector<core::protocol::message::TransferId> ids;
                          for (const auto& id : listing->ids) {
                              if (id) ids.push_back(*id);
                          }
                          if (chain->started) chain->started(Listed{std::move(ids), more});
                      }));
    }
}

void AppModel::continueChain(const shared::app::EndedTransfer& ended) {
    const auto found = std::find_if(chains_.begin(), chains_.end(), [&](const std::shared_ptr<SendChain>& chain) {
        return chain->running == ended.offer().transferId;
    });
    if (found == chains_.end()) return;
    const std::shared_ptr<SendChain> chain = *found;
    if (std::holds_alternative<core::sender::send_result::Completed>(*ended.sent())) {
        listNextPart(chain);
    } else {
        // The receiver has not got this part, so the later ones would arrive with a gap.
        dropChain(chain);
    }
}

void AppModel::listNextPart(const std::shared_ptr<SendChain>& chain) {
    const Engine* running = engine();
    if (running == nullptr) {
        dropChain(chain);
        return;
    }
    chain->running.reset();
    std::vector<shared::transfer::OutgoingContent> part = std::move(chain->waiting.front());
    chain->waiting.pop_front();
    running->send(chain->device, std::move(part),
                  whileAlive(this, [chain](AppModel& model, Outcome<core::protocol::message::TransferId> listed) {
                      // Dropped meanwhile (a cancel of every send, the shutdown): the part is not followed.
                      if (std::find(model.chains_.begin(), model.chains_.end(), chain) == model.chains_.end()) return;
                      if (!listed.succeeded()) {
                          if (!listed.wasCancelled()) {
                              model.reportFailure(listed.failure());
                              model.tellSendFailed(NOT_STARTED + shared::app::failureText(listed.failure()),
                                                   chain->device);
                          }
                          model.dropChain(chain);
                          return;
                      }
                      chain->running = listed.value();
                      const bool more = !chain->waiting.empty();
                      if (!more) std::erase(model.chains_, chain);
                      if (chain->started) chain->started(Listed{{listed.value()}, more});
                  }));
}

void AppModel::dropChain(const std::shared_ptr<SendChain>& chain) {
    std::erase(chains_, chain);
    chain->waiting.clear();
    if (chain->started) chain->started(Listed{{}, false});
}

void AppModel::sendText(const std::string& text, const shared::app::NearbyDevice& device) {
    if (engine() == nullptr) return;
    std::optional<shared::transfer::OutgoingContent> content = Engine::textContent(text);
    if (!content) {
        tellSendFailed(TEXT_TOO_LONG, device);
        return;
    }
    sendContents({std::move(*content)}, device, {});
}

void AppModel::updateSettings(Engine::SettingsChange change) {
    const Engine* running = engine();
    if (running == nullptr) return;
    // A failure leaves the settings as they were, which the views show.
    running->updateSettings(std::move(change), {});
}

void AppModel::withTrust(core::protocol::DeviceId id, shared::desktop::TrustAction action) {
    const Engine* running = engine();
    if (running == nullptr) return;
    running->withTrust(std::move(id), std::move(action), {});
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

void AppModel::answer(const std::shared_ptr<PendingConfirmation>& confirmation, bool yes) {
    if (!confirmation) return;
    if (confirmation->answer) {
        auto answering = std::exchange(confirmation->answer, nullptr);
        answering(yes);
    }
    const auto removed = std::erase(confirmations_, confirmation);
    if (removed > 0) Q_EMIT confirmationsChanged();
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
    const Confirmations open = confirmations_;
    for (const auto& confirmation : open) answer(confirmation, false);
    // A part listed after the cancel would outlive it.
    const std::vector<std::shared_ptr<SendChain>> chains = chains_;
    for (const auto& chain : chains) dropChain(chain);
    running->cancelSending(CANCEL_LIMIT_MILLIS, std::move(done));
}

void AppModel::shutdown(Completion<void> closed) {
    if (looking_) looking_->stop();
    looking_.reset();
    if (shutDown_) {
        if (closed) closed(Outcome<void>::success());
        return;
    }
    shutDown_ = true;
    // What the core gave goes now, on this thread, while the core still runs, not with the model
    // after the core has stopped.
    transfers_.clear();
    waiting_.clear();
    prompts_.clear();
    chains_.clear();
    Q_EMIT transfersChanged();
    Q_EMIT waitingChanged();
    Q_EMIT promptsChanged();
    host_.close(std::move(closed));
}

}  // namespace twn::ui
