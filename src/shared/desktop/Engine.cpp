#include "shared/desktop/Engine.hpp"

#include "core/async/SteadyClock.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/desktop/DesktopCore.hpp"
#include "shared/storage/FileDocumentStore.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace twn::shared::desktop {

namespace {

using core::protocol::DeviceId;
using core::protocol::message::TransferId;

/// Runs `work` with the engine, which the scope keeps until every task of it has ended; an engine
/// already released ends the call as cancelled.
template <class T>
asio::awaitable<T> withEngine(std::weak_ptr<app::Tarnwick> weak,
                              std::function<asio::awaitable<T>(app::Tarnwick&)> work) {
    const std::shared_ptr<app::Tarnwick> app = weak.lock();
    if (!app) std::rethrow_exception(core::async::makeCancellation());
    if constexpr (std::is_void_v<T>) {
        co_await work(*app);
    } else {
        co_return co_await work(*app);
    }
}

asio::awaitable<void> trustActing(trust::TrustStore& trust, DeviceId id, TrustAction action) {
    // Each change reports whether the device is known; an unknown one is no failure here.
    if (std::holds_alternative<trust_action::MarkVerified>(action)) {
        (void)co_await trust.markVerified(std::move(id));
    } else if (std::holds_alternative<trust_action::Unverify>(action)) {
        (void)co_await trust.unverify(std::move(id));
    } else if (auto* rename = std::get_if<trust_action::Rename>(&action)) {
        (void)co_await trust.rename(std::move(id), std::move(rename->nickname));
    } else if (auto* blocked = std::get_if<trust_action::SetBlocked>(&action)) {
        (void)co_await trust.setBlocked(std::move(id), blocked->blocked);
    } else if (auto* accept = std::get_if<trust_action::SetAcceptAutomatically>(&action)) {
        (void)co_await trust.setAcceptAutomatically(std::move(id), accept->enabled);
    } else if (auto* show = std::get_if<trust_action::SetShowNotifications>(&action)) {
        (void)co_await trust.setShowNotifications(std::move(id), show->enabled);
    } else {
        co_await trust.forget(std::move(id));
    }
}

asio::awaitable<TransferId> listingSend(app::Tarnwick& app, app::NearbyDevice device,
                                        std::vector<transfer::OutgoingContent> content) {
    // The send runs by itself in the engine's scope; the interface follows it in the views.
    const std::shared_ptr<app::OutgoingTransfer> listed = app.sendTo(device, std::move(content));
    co_return listed->offer().transferId;
}

/// The running send `transferId`; none when it is not listed (any more).
std::shared_ptr<app::OutgoingTransfer> listedSend(const app::Tarnwick& app, const TransferId& transferId) {
    for (const std::shared_ptr<app::OutgoingTransfer>& send : app.outgoing().value()) {
        if (send->offer().transferId == transferId) return send;
    }
    return nullptr;
}

/// The sender named in an incoming row's id, "in:<sender>:<transfer id>".
std::optional<DeviceId> senderOfRow(const std::string& id) {
    constexpr std::string_view PREFIX = "in:";
    if (!id.starts_with(PREFIX)) return std::nullopt;
    const std::size_t end = id.find(':', PREFIX.size());
    if (end == std::string::npos) return std::nullopt;
    return DeviceId::parse(std::string_view(id).substr(PREFIX.size(), end - PREFIX.size()));
}

/// Holds (`here`) or releases the send, or cancels it (no `here`); false when it is not listed.
asio::awaitable<bool> actingOnSend(app::Tarnwick& app, TransferId transferId, std::optional<bool> here) {
    const std::shared_ptr<app::OutgoingTransfer> send = listedSend(app, transferId);
    if (!send) co_return false;
    if (!here) {
        send->cancel();
    } else if (*here) {
        send->pause();
    } else {
        send->resume();
    }
    co_return true;
}

asio::awaitable<bool> answering(app::Tarnwick& app, std::uint64_t questionId, bool accept) {
    for (const std::shared_ptr<app::PendingPrompt>& prompt : app.prompts().pending().value()) {
        if (prompt->id() != questionId) continue;
        if (accept) {
            prompt->accept();
        } else {
            prompt->decline();
        }
        co_return true;
    }
    co_return false;
}

asio::awaitable<void> cancellingSendsWithin(app::Tarnwick& app, std::chrono::milliseconds limit) {
    core::async::SteadyClock clock;
    asio::awaitable<void> cancelling = app.cancelSending();
    co_await DesktopCore::cancelWithin(clock, limit, std::move(cancelling));
}

}  // namespace

Engine::Engine(std::weak_ptr<CoreDoor> door, std::weak_ptr<app::Tarnwick> app, DeviceId deviceId, asio::thread_pool& io,
               Post post)
    : door_(std::move(door)), app_(std::move(app)), deviceId_(std::move(deviceId)), io_(&io), post_(std::move(post)) {}

template <class T>
void Engine::call(std::function<asio::awaitable<T>(app::Tarnwick&)> work, Completion<T> done) const {
    const std::shared_ptr<CoreDoor> door = door_.lock();
    if (!door) {
        CoreDoor::complete<T>(post_, std::move(done), Outcome<T>::failed(core::async::makeCancellation()));
        return;
    }
    door->launch<T>(withEngine<T>(app_, std::move(work)), std::move(done));
}

template <class T>
Watching Engine::watchOf(std::function<core::async::Stream<T>(app::Tarnwick&)> select,
                         std::function<void(T)> onChange) const {
    const std::shared_ptr<CoreDoor> door = door_.lock();
    if (!door) return Watching();
    // The stream is made on the core, in the watch's task, while the scope keeps the engine.
    auto make = [app = app_, select = std::move(select)]() -> core::async::Stream<T> {
        const std::shared_ptr<app::Tarnwick> running = app.lock();
        if (!running) std::rethrow_exception(core::async::makeCancellation());
        return select(*running);
    };
    return door->watch<T>(std::move(make), std::move(onChange));
}

std::optional<transfer::OutgoingContent> Engine::textContent(std::string_view text) {
    return app::textContent(text);
}

void Engine::send(app::NearbyDevice device, std::vector<transfer::OutgoingContent> content,
                  Completion<TransferId> done) const {
    call<TransferId>([device = std::move(device),
                      content = std::move(content)](app::Tarnwick& app) { return listingSend(app, device, content); },
                     std::move(done));
}

void Engine::cancelSending(std::int64_t limitMillis, Completion<void> done) const {
    const auto limit = std::min(std::chrono::milliseconds(limitMillis), DesktopCore::LONGEST_CANCEL_LIMIT);
    if (limit <= std::chrono::milliseconds::zero()) {
        CoreDoor::complete<void>(post_, std::move(done), Outcome<void>::success());
        return;
    }
    call<void>([limit](app::Tarnwick& app) { return cancellingSendsWithin(app, limit); }, std::move(done));
}

void Engine::cancelIncoming(DeviceId sender, TransferId transferId, Completion<bool> done) const {
    call<bool>([sender = std::move(sender), transferId = std::move(transferId)](
                   app::Tarnwick& app) { return app.cancelIncoming(sender, transferId); },
               std::move(done));
}

void Engine::pauseIncoming(DeviceId sender, TransferId transferId, Completion<bool> done) const {
    call<bool>([sender = std::move(sender), transferId = std::move(transferId)](
                   app::Tarnwick& app) { return app.pauseIncoming(sender, transferId); },
               std::move(done));
}

void Engine::resumeIncoming(DeviceId sender, TransferId transferId, Completion<bool> done) const {
    call<bool>([sender = std::move(sender), transferId = std::move(transferId)](
                   app::Tarnwick& app) { return app.resumeIncoming(sender, transferId); },
               std::move(done));
}

void Engine::holdOutgoing(TransferId transferId, bool here, Completion<bool> done) const {
    call<bool>(
        [transferId = std::move(transferId), here](app::Tarnwick& app) { return actingOnSend(app, transferId, here); },
        std::move(done));
}

void Engine::cancelOutgoing(TransferId transferId, Completion<bool> done) const {
    call<bool>([transferId =
                    std::move(transferId)](app::Tarnwick& app) { return actingOnSend(app, transferId, std::nullopt); },
               std::move(done));
}

Engine::IncomingActions Engine::incomingActions(DeviceId sender, TransferId transferId) const {
    IncomingActions actions;
    actions.hold = [engine = *this, sender, transferId](bool here) {
        if (here) {
            engine.pauseIncoming(sender, transferId, {});
        } else {
            engine.resumeIncoming(sender, transferId, {});
        }
    };
    actions.stop = [engine = *this, sender = std::move(sender), transferId = std::move(transferId)] {
        engine.cancelIncoming(sender, transferId, {});
    };
    return actions;
}

app::ActiveTransfer Engine::reachedThroughDoor(const app::ActiveTransfer& row) const {
    // The row's own actions act on the core's objects where they are called; the interface calls
    // them on its thread, so they are replaced by calls through the door, on the core, and the row
    // the interface keeps holds nothing of the core.
    const TransferId transferId = row.offer().transferId;
    IncomingActions actions{[](bool) {}, [] {}};
    if (!row.incoming()) {
        actions.hold = [engine = *this, transferId](bool here) { engine.holdOutgoing(transferId, here, {}); };
        actions.stop = [engine = *this, transferId] { engine.cancelOutgoing(transferId, {}); };
    } else if (std::optional<DeviceId> sender = senderOfRow(row.id())) {
        actions = incomingActions(std::move(*sender), transferId);
    }
    return app::ActiveTransfer(row.id(), row.incoming(), row.deviceName(), row.offer(), row.status(),
                               std::move(actions.hold), std::move(actions.stop), row.awaitingConfirmation());
}

app::WaitingTransfer Engine::reachedThroughDoor(const app::WaitingTransfer& row) const {
    IncomingActions actions = incomingActions(row.sender(), row.offer().transferId);
    return app::WaitingTransfer(row.id(), row.sender(), row.deviceName(), row.offer(), row.heldBytes(),
                                row.totalBytes(), row.since(), row.paused(), std::move(actions.hold),
                                std::move(actions.stop));
}

void Engine::answerQuestion(std::uint64_t questionId, bool accept, Completion<bool> done) const {
    call<bool>([questionId, accept](app::Tarnwick& app) { return answering(app, questionId, accept); },
               std::move(done));
}

void Engine::updateSettings(SettingsChange change, Completion<void> done) const {
    if (!change) throw std::invalid_argument("no settings change");
    call<void>([change = std::move(change)](app::Tarnwick& app) { return app.settings().update(change); },
               std::move(done));
}

void Engine::withTrust(DeviceId id, TrustAction action, Completion<void> done) const {
    call<void>([id = std::move(id),
                action = std::move(action)](app::Tarnwick& app) { return trustActing(app.trust(), id, action); },
               std::move(done));
}

void Engine::adopt(std::string recordsDirectory, Completion<void> done) const {
    call<void>(
        [recordsDirectory = std::move(recordsDirectory), io = io_](app::Tarnwick& app) {
            return app.adopt(std::make_shared<storage::FileDocumentStore>(recordsDirectory, *io));
        },
        std::move(done));
}

Watching Engine::lookForDevices() const {
    const std::shared_ptr<CoreDoor> door = door_.lock();
    if (!door) return Watching();
    std::function<asio::awaitable<void>(app::Tarnwick&)> looking = [](app::Tarnwick& app) {
        return app.lookForDevices();
    };
    return door->launchWatch(withEngine<void>(app_, std::move(looking)));
}

template <class Row>
Watching Engine::watchRows(std::function<core::async::Stream<std::vector<Row>>(app::Tarnwick&)> select,
                           std::function<void(std::vector<Row>)> onChange) const {
    // Mapped on the core, so the rows' own actions, and what they hold of the core, end there.
    auto rows = [engine = *this, select = std::move(select)](app::Tarnwick& app) {
        return select(app).map([engine](const std::vector<Row>& listed) {
            std::vector<Row> reached;
            reached.reserve(listed.size());
            for (const Row& row : listed) reached.push_back(engine.reachedThroughDoor(row));
            return reached;
        });
    };
    return watchOf<std::vector<Row>>(std::move(rows), std::move(onChange));
}

Watching Engine::watchActive(std::function<void(std::vector<app::ActiveTransfer>)> onChange) const {
    return watchRows<app::ActiveTransfer>([](app::Tarnwick& app) { return app.activeTransfers(); },
                                          std::move(onChange));
}

Watching Engine::watchWaiting(std::function<void(std::vector<app::WaitingTransfer>)> onChange) const {
    return watchRows<app::WaitingTransfer>([](app::Tarnwick& app) { return app.waitingTransfers(); },
                                           std::move(onChange));
}

Watching Engine::watchQuestions(std::function<void(std::vector<OfferQuestion>)> onChange) const {
    // The questions cross as values: the interface answers by id, and holds nothing of the core.
    auto questions = [](app::Tarnwick& app) {
        return app.prompts().pending().stream().map([](const app::PendingPrompts::List& pending) {
            std::vector<OfferQuestion> open;
            open.reserve(pending.size());
            for (const auto& prompt : pending) open.push_back(OfferQuestion{prompt->id(), prompt->request()});
            return open;
        });
    };
    return watchOf<std::vector<OfferQuestion>>(std::move(questions), std::move(onChange));
}

Watching Engine::watchNearby(std::function<void(std::vector<app::NearbyDevice>)> onChange) const {
    return watchOf<std::vector<app::NearbyDevice>>([](app::Tarnwick& app) { return app.nearby().stream(); },
                                                   std::move(onChange));
}

Watching Engine::watchTrusted(std::function<void(std::vector<trust::TrustedDevice>)> onChange) const {
    return watchOf<std::vector<trust::TrustedDevice>>([](app::Tarnwick& app) { return app.trust().devices().stream(); },
                                                      std::move(onChange));
}

Watching Engine::watchSettings(std::function<void(settings::Settings)> onChange) const {
    return watchOf<settings::Settings>([](app::Tarnwick& app) { return app.settings().settings().stream(); },
                                       std::move(onChange));
}

Watching Engine::watchReceiving(std::function<void(receiving::ReceivingState)> onChange) const {
    return watchOf<receiving::ReceivingState>([](app::Tarnwick& app) { return app.receiving().stream(); },
                                              std::move(onChange));
}

Watching Engine::watchEnded(std::function<void(app::EndedTransfer)> onChange) const {
    return watchOf<app::EndedTransfer>([](app::Tarnwick& app) { return app.endedTransfers(); }, std::move(onChange));
}

}  // namespace twn::shared::desktop
