#include "ByteTriggers.hpp"
#include "Commands.hpp"
#include "FailingFlushStorage.hpp"
#include "HeadlessServices.hpp"
#include "MarkedStorage.hpp"
#include "PeerPlatform.hpp"
#include "StoredItems.hpp"
#include "core/async/Offload.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/async/TaskScope.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/discovery/AvahiBackend.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"

#include <asio/this_coro.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace twn::test::peer {

namespace {

using core::protocol::DeviceId;
using core::protocol::message::TransferId;
using core::receiver::ReceiverSession;
using core::receiver::ReceiverState;
using shared::app::Tarnwick;

/// Answers every open question: yes for a device named by --trust, else as --answer-prompts says.
asio::awaitable<void> answerPrompts(std::shared_ptr<Tarnwick> app, std::set<DeviceId> trusted, bool answer) {
    auto pending = app->prompts().pending().stream();
    while (auto prompts = co_await pending.next()) {
        for (const auto& prompt : *prompts) {
            const bool yes = answer || trusted.contains(prompt->request().deviceId);
            if (yes) {
                prompt->accept();
            } else {
                prompt->decline();
            }
        }
    }
}

/// A --trust device named by its id alone is stored when it first proves itself (its first offer is
/// accepted): from then on it is verified, accepted automatically and may show notifications.
asio::awaitable<void> trustOnFirstContact(std::shared_ptr<Tarnwick> app, std::set<DeviceId> trusted) {
    auto devices = app->trust().devices().stream();
    while (auto known = co_await devices.next()) {
        for (const auto& device : *known) {
            if (!trusted.contains(device.id) || (device.verified && device.acceptAutomatically)) continue;
            co_await app->trust().markVerified(device.id);
            co_await app->trust().setAcceptAutomatically(device.id, true);
            co_await app->trust().setShowNotifications(device.id, true);
        }
    }
}

/// Progress events of one incoming transfer (one per MiB at most: the published states are coalesced).
asio::awaitable<void> watchSession(std::shared_ptr<ReceiverSession> session, Context context) {
    ProgressGate gate;
    const DeviceId sender = session->peer().deviceId();
    auto states = session->state().stream();
    while (auto state = co_await states.next()) {
        const auto* receiving = std::get_if<ReceiverState::Receiving>(&*state);
        if (receiving == nullptr) {
            if (std::holds_alternative<ReceiverState::Ended>(*state)) co_return;
            continue;
        }
        if (!gate.pass(receiving->receivedBytes)) continue;
        std::int64_t total = 0;
        for (const auto& item : receiving->offer->items) total += item.size;
        context.events.emit("progress", {{"sender", sender.hex()},
                                         {"transferId", receiving->offer->transferId.toString()},
                                         {"bytes", receiving->receivedBytes},
                                         {"total", total}});
    }
}

/// The live session of that transfer. The storage asks while the conversation waits on it, so the
/// session is listed (or soon will be) and has its offer.
asio::awaitable<std::shared_ptr<ReceiverSession>> sessionOf(const Tarnwick& app, const DeviceId& sender,
                                                            const TransferId& transferId) {
    auto lists = app.incoming().stream();
    while (auto sessions = co_await lists.next()) {
        for (const auto& session : *sessions) {
            if (session->peer().deviceId() != sender) continue;
            const ReceiverState state = session->state().value();
            const auto* receiving = std::get_if<ReceiverState::Receiving>(&state);
            const auto* deciding = std::get_if<ReceiverState::Deciding>(&state);
            const auto* offer = receiving ? receiving->offer.get() : deciding ? &deciding->offer : nullptr;
            if (offer && offer->transferId == transferId) co_return session;
        }
    }
    co_return nullptr;
}

/// Lets go of a hold after `seconds`.
asio::awaitable<void> releaseAfter(std::shared_ptr<Tarnwick> app, DeviceId sender, TransferId transferId,
                                   std::int64_t seconds, Context context) {
    core::async::SteadyClock clock;
    co_await clock.sleepFor(std::chrono::seconds(seconds));
    (void)co_await app->resumeIncoming(sender, transferId);
    context.events.emit("release", {{"transferId", transferId.toString()}});
}

/// The user's cancel, which waits for the session's end: what is held goes, and the history says so.
asio::awaitable<void> cancelAsTheUserWould(std::shared_ptr<Tarnwick> app, DeviceId sender, TransferId transferId) {
    (void)co_await app->cancelIncoming(sender, transferId);
}

/// The hold and cancel marks, taken while the storage holds the conversation at the count that
/// reached them. A hold pauses here and is let go after --hold-for seconds; a cancel is raised on the
/// session at once, so the conversation takes it before any later record, and then goes the user's way.
MarkedStorage::Act markActions(std::shared_ptr<Tarnwick>& app, Triggers triggers, Context context,
                               core::async::TaskScope& work) {
    return [&app, triggers, context, &work](DeviceId sender, TransferId transferId, ByteTriggers::Action action,
                                            std::int64_t bytes) -> asio::awaitable<void> {
        const std::shared_ptr<Tarnwick> running = app;
        if (action == ByteTriggers::Action::Hold) {
            context.events.emit("hold", {{"transferId", transferId.toString()}, {"bytes", bytes}});
            (void)co_await running->pauseIncoming(sender, transferId);
            work.launch(releaseAfter(running, sender, transferId, *triggers.holdForSeconds, context));
            co_return;
        }
        context.events.emit("cancel", {{"transferId", transferId.toString()}, {"bytes", bytes}});
        if (const auto session = co_await sessionOf(*running, sender, transferId)) session->cancel();
        work.launch(cancelAsTheUserWould(running, sender, transferId));
    };
}

/// Starts a watcher in `work` for each session as it appears.
asio::awaitable<void> watchIncoming(std::shared_ptr<Tarnwick> app, Context context, core::async::TaskScope& work) {
    std::set<const ReceiverSession*> watched;
    auto lists = app->incoming().stream();
    while (auto sessions = co_await lists.next()) {
        for (const auto& session : *sessions) {
            if (watched.insert(session.get()).second) work.launch(watchSession(session, context));
        }
    }
}

/// One `ended` event per incoming transfer, with what it placed: path, size and SHA-256.
asio::awaitable<void> reportEnded(std::shared_ptr<Tarnwick> app, std::shared_ptr<StoredItems> stored,
                                  std::shared_ptr<const core::crypto::CryptoProvider> crypto, Context context) {
    auto ended = app->endedTransfers();
    while (auto transfer = co_await ended.next()) {
        if (!transfer->incoming() || !transfer->device()) continue;
        const DeviceId sender = *transfer->device();
        const auto transferId = transfer->offer().transferId;
        std::vector<std::string> paths = stored->take(sender, transferId);
        auto describe = [paths = std::move(paths), crypto] { return StoredItems::describe(paths, *crypto); };
        nlohmann::json items = co_await core::async::offload(context.io, std::move(describe));
        const bool completed =
            std::holds_alternative<core::admission::inbound_outcome::Completed>(*transfer->received());
        context.events.emit("ended", {{"sender", sender.hex()},
                                      {"transferId", transferId.toString()},
                                      {"outcome", toString(*transfer->received())},
                                      {"completed", completed},
                                      {"items", std::move(items)}});
    }
}

/// Emits `listening` each time the receiving loop opens its socket.
asio::awaitable<void> reportListening(std::shared_ptr<Tarnwick> app, std::string host, Context context) {
    auto states = app->receiving().stream();
    while (auto state = co_await states.next()) {
        if (const auto* on = std::get_if<shared::receiving::On>(&*state)) {
            context.events.emit("listening",
                                {{"address", host}, {"port", on->port}, {"deviceId", app->deviceId().hex()}});
        } else if (std::holds_alternative<shared::receiving::CannotListen>(*state)) {
            context.events.emit("failure", {{"message", "cannot listen"}});
        }
    }
}

struct TrustList {
    /// Devices named by their public key, stored before anything connects.
    std::vector<std::pair<DeviceId, std::vector<std::uint8_t>>> withKey;
    /// Every device named, by id.
    std::set<DeviceId> ids;
};

TrustList trustList(const std::vector<std::string>& named, const core::crypto::CryptoProvider& crypto) {
    TrustList list;
    for (const std::string& text : named) {
        if (auto id = DeviceId::parse(text)) {
            list.ids.insert(*id);
            continue;
        }
        std::vector<std::uint8_t> key;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            key.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        }
        DeviceId id = DeviceId::fromDigest(core::crypto::sha256(crypto, key));
        list.ids.insert(id);
        list.withKey.emplace_back(std::move(id), std::move(key));
    }
    return list;
}

asio::awaitable<void> storeTrusted(Tarnwick& app, TrustList list) {
    for (auto& [id, key] : list.withKey) {
        co_await app.trust().remember(id, key, "trusted peer");
        co_await app.trust().markVerified(id);
        co_await app.trust().setAcceptAutomatically(id, true);
        co_await app.trust().setShowNotifications(id, true);
    }
}

/// The engine started and its watchers running until SIGTERM or SIGINT.
asio::awaitable<int> receiveWith(core::async::TaskScope& engine, core::async::TaskScope& work,
                                 std::shared_ptr<const shared::app::PlatformServices> platform, ReceiveCommand command,
                                 std::shared_ptr<StoredItems> stored, Context context, std::shared_ptr<Tarnwick>& app) {
    const shared::app::StartResult started = co_await Tarnwick::start(engine, platform, context.io);
    const auto* ready = std::get_if<shared::app::start_result::Ready>(&started);
    if (ready == nullptr) {
        context.events.emit("error", {{"message", "no identity: " + shared::app::toString(started)}});
        co_return FAILED;
    }
    // Held by the caller: the facade must outlive the closing of its scope.
    app = ready->app;
    TrustList trusted = trustList(command.trust, *platform->crypto);
    const std::set<DeviceId> ids = trusted.ids;
    co_await storeTrusted(*app, std::move(trusted));
    work.launch(answerPrompts(app, ids, command.answerPrompts));
    work.launch(trustOnFirstContact(app, ids));
    work.launch(watchIncoming(app, context, work));
    work.launch(reportEnded(app, stored, platform->crypto, context));
    work.launch(reportListening(app, command.host, context));
    co_await context.stop.wait();
    co_return 0;
}

/// Why files cannot be placed from the partials folder into the destination: a received file is
/// linked from one to the other, which works only within one file system. None when they can.
std::optional<std::string> apartFrom(const std::string& partials, const std::string& into) {
    using shared::files::PosixFiles;
    try {
        PosixFiles::createDirectory(partials);
        PosixFiles::createDirectory(into);
        if (PosixFiles::examine(partials)->device == PosixFiles::examine(into)->device) return std::nullopt;
        return "--data and --into are on different file systems: every received file would fail to be "
               "placed; give an --into on the file system of --data, or a --data on that of --into";
    } catch (const shared::files::PosixException& e) {
        return std::string(e.what());
    }
}

asio::awaitable<void> closeBoth(core::async::TaskScope& work, core::async::TaskScope& engine) {
    co_await work.cancelAndJoin();
    co_await engine.cancelAndJoin();
}

}  // namespace

asio::awaitable<int> runReceive(ReceiveCommand command, Context context) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const std::string partials = command.data + "/partials";
    if (const auto apart = apartFrom(partials, command.into)) {
        context.events.emit("error", {{"message", *apart}});
        co_return FAILED;
    }
    auto crypto = std::make_shared<core::crypto::OpenSslCryptoProvider>();
    auto delivery = std::make_shared<PrintingDelivery>(context.events);
    auto stored = std::make_shared<StoredItems>();
    auto onStored = [stored](const shared::files::StoredFile& file) { stored->add(file); };
    std::shared_ptr<shared::files::FileInboundStorage> files;
    if (command.failFirstFlush) {
        files = std::make_shared<FailingFlushStorage>(partials, command.into, *crypto, *delivery, context.io, onStored);
    } else {
        files = std::make_shared<shared::files::FileInboundStorage>(partials, command.into, *crypto, *delivery,
                                                                    context.io, onStored);
    }
    auto storage = std::make_shared<MarkedStorage>(std::move(files), command.triggers);
    std::shared_ptr<core::discovery::DnsSdBackend> dnsSd;
    if (command.advertise) dnsSd = std::make_shared<shared::discovery::AvahiBackend>(executor);
    const auto platform = peerPlatform(
        PeerPlatformOptions{
            .data = command.data,
            .keyFile = command.keyFile.value_or(command.data + "/identity.key"),
            .storage = storage,
            .listeners =
                std::make_shared<FixedAddressListenerFactory>(asio::ip::make_address(command.host), command.port),
            .dnsSd = std::move(dnsSd),
            .confirmer = std::make_shared<AgreeingConfirmer>(),
            .name = command.name,
        },
        crypto, context.events, context.io);

    std::shared_ptr<Tarnwick> app;
    core::async::TaskScope engine(executor, core::async::TaskScope::Kind::Supervisor);
    core::async::TaskScope work(executor, core::async::TaskScope::Kind::Supervisor);
    storage->actWith(markActions(app, command.triggers, context, work));
    auto cleanup = [&work, &engine](const std::exception_ptr& /*failure*/) { return closeBoth(work, engine); };
    const int status = co_await core::async::withCleanup(
        receiveWith(engine, work, platform, std::move(command), stored, context, app), cleanup);
    co_return status;
}

}  // namespace twn::test::peer
