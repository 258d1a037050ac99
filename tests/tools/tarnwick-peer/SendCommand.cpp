#include "ByteTriggers.hpp"
#include "Commands.hpp"
#include "HeadlessServices.hpp"
#include "MarkedSources.hpp"
#include "PeerPlatform.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/async/TaskScope.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/desktop/NothingReceived.hpp"
#include "shared/discovery/AvahiBackend.hpp"
#include "shared/files/FileOutboundItem.hpp"
#include "shared/storage/FileDocumentStore.hpp"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>

namespace twn::test::peer {

namespace {

using core::protocol::DeviceId;
using core::sender::SendProgress;
using shared::app::OutgoingTransfer;
using shared::app::Tarnwick;
using shared::transfer::OutgoingContent;

/// Sends only to the device the command line expects. A send to an address proves some device;
/// the question before a first send is where its fingerprint can be compared.
class ExpectingConfirmer final : public shared::app::SendConfirmer {
public:
    ExpectingConfirmer(DeviceId expected, Events& events) : expected_(std::move(expected)), events_(events) {}

    asio::awaitable<bool> confirm(shared::trust::DevicePresentation device) override {
        const bool same = device.shortFingerprint == expected_.shortFingerprint();
        if (!same) events_.emit("refused", {{"fingerprint", device.shortFingerprint}});
        co_return same;
    }

private:
    DeviceId expected_;
    Events& events_;
};

asio::awaitable<std::vector<OutgoingContent>> contentOf(SendContent content, asio::thread_pool& io) {
    std::vector<OutgoingContent> items;
    if (auto* text = std::get_if<send_content::Text>(&content)) {
        auto item = shared::app::textContent(text->text);
        if (!item) throw UsageError("the text is empty or too long to send");
        items.push_back(std::move(*item));
    } else if (auto* notification = std::get_if<send_content::Notification>(&content)) {
        auto item = shared::app::notificationContent(notification->payload);
        if (!item) throw UsageError("the notification is too long to send");
        items.push_back(std::move(*item));
    } else {
        items = co_await shared::files::FileOutboundItem::ofAll(std::get<send_content::Files>(content).paths, io);
    }
    co_return items;
}

/// Waits until discovery shows the expected device under `name`.
asio::awaitable<shared::app::NearbyDevice> discover(std::shared_ptr<Tarnwick> app, std::string name, DeviceId expect) {
    auto lists = app->nearby().stream();
    while (auto devices = co_await lists.next()) {
        for (const auto& device : *devices) {
            if (device.id == expect && device.shown.name == name) co_return device;
        }
    }
    throw std::runtime_error("discovery ended");
}

/// Progress events and the end: the result's text.
asio::awaitable<core::sender::SendResult> follow(std::shared_ptr<OutgoingTransfer> transfer, Context context) {
    ProgressGate gate;
    bool connected = false;
    auto progress = transfer->progress().stream();
    while (auto now = co_await progress.next()) {
        if (const auto* ended = std::get_if<core::sender::send_progress::Ended>(&*now)) co_return ended->result;
        const auto* link = std::get_if<core::sender::send_progress::Connected>(&*now);
        if (link == nullptr) {
            connected = false;
            continue;
        }
        const auto* sending = std::get_if<core::sender::sender_state::Sending>(&link->state);
        if (sending == nullptr) continue;
        if (!connected) {
            // Where this connection starts: what the receiver already held.
            connected = true;
            context.events.emit("connected", {{"heldBytes", sending->sentBytes}, {"total", sending->totalBytes}});
        }
        if (gate.pass(sending->sentBytes)) {
            context.events.emit("progress", {{"bytes", sending->sentBytes}, {"total", sending->totalBytes}});
        }
    }
    throw std::runtime_error("the send's progress ended without a result");
}

/// Lets go of a hold after `seconds`.
asio::awaitable<void> releaseAfter(std::shared_ptr<OutgoingTransfer> transfer, std::int64_t seconds, Context context) {
    core::async::SteadyClock clock;
    co_await clock.sleepFor(std::chrono::seconds(seconds));
    transfer->resume();
    context.events.emit("release", nlohmann::json::object());
}

/// A hold pauses the transfer and lets it go after --hold-for seconds; a cancel is raised at once, so
/// the sender takes it before its next record. The transfer is held weakly, as it holds its sources and
/// they the marks that run this.
asio::awaitable<void> actOnMark(std::weak_ptr<OutgoingTransfer> weak, ByteTriggers::Action action, std::int64_t bytes,
                                std::int64_t holdForSeconds, Context context, core::async::TaskScope& work) {
    const std::shared_ptr<OutgoingTransfer> transfer = weak.lock();
    if (!transfer) co_return;
    if (action == ByteTriggers::Action::Hold) {
        context.events.emit("hold", {{"bytes", bytes}});
        transfer->pause();
        work.launch(releaseAfter(transfer, holdForSeconds, context));
        co_return;
    }
    context.events.emit("cancel", {{"bytes", bytes}});
    transfer->cancel();
}

MarkedSources::Act markActions(const std::shared_ptr<OutgoingTransfer>& transfer, Triggers triggers, Context context,
                               core::async::TaskScope& work) {
    return [weak = std::weak_ptr(transfer), holdFor = triggers.holdForSeconds.value_or(0), context, &work](
               ByteTriggers::Action action, std::int64_t bytes) {
        return actOnMark(weak, action, bytes, holdFor, context, work);
    };
}

/// SIGTERM or SIGINT cancels the send once it exists, so that its result is still told; before that
/// (starting, opening the files, waiting for discovery, which may never find the device) it ends the
/// command.
asio::awaitable<void> stopOnSignal(core::async::TaskHandle<int> command,
                                   const std::shared_ptr<OutgoingTransfer>& sending, Context context) {
    co_await context.stop.wait();
    if (sending) {
        sending->cancel();
    } else {
        command.cancel();
    }
}

/// The command's status; a command ended by the signal before its send existed fails.
asio::awaitable<int> statusOf(core::async::TaskHandle<int> command, Context context) {
    co_await command.wait();
    if (core::async::isCancellation(command.failure())) {
        context.events.emit("error", {{"message", "stopped before the send began"}});
        co_return FAILED;
    }
    co_return command.result();
}

/// The items of each transfer, in order: more than one offer carries go out as consecutive
/// transfers of at most that many.
std::vector<std::vector<OutgoingContent>> transfersOf(std::vector<OutgoingContent> items) {
    const auto most = static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER);
    std::vector<std::vector<OutgoingContent>> transfers;
    for (std::size_t at = 0; at < items.size(); at += most) {
        const auto from = items.begin() + static_cast<std::ptrdiff_t>(at);
        const auto to = items.begin() + static_cast<std::ptrdiff_t>(std::min(at + most, items.size()));
        transfers.emplace_back(std::make_move_iterator(from), std::make_move_iterator(to));
    }
    return transfers;
}

asio::awaitable<int> sendWith(std::shared_ptr<Tarnwick> app, SendCommand command, Context context,
                              core::async::TaskScope& work, std::shared_ptr<OutgoingTransfer>& sending) {
    // Every file is looked at before the first transfer: one that cannot be sent ends the command
    // before anything went out.
    std::vector<OutgoingContent> items = co_await contentOf(std::move(command.content), context.io);
    std::vector<std::vector<OutgoingContent>> transfers = transfersOf(std::move(items));
    std::optional<shared::app::NearbyDevice> device;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        // A stop between two transfers ends the send before the next one.
        if (context.stop.isCompleted()) {
            context.events.emit("error", {{"message", "stopped before transfer " + std::to_string(i + 1) + " of " +
                                                          std::to_string(transfers.size())}});
            co_return FAILED;
        }
        const std::shared_ptr<MarkedSources> marks = MarkedSources::mark(transfers[i], command.triggers);
        std::shared_ptr<OutgoingTransfer> transfer;
        if (const auto* address = std::get_if<core::discovery::Endpoint>(&command.target)) {
            transfer = app->sendToAddress(*address, std::move(transfers[i]));
        } else {
            if (!device) {
                auto looking = work.launch(app->lookForDevices());
                context.events.emit("looking", {{"name", std::get<std::string>(command.target)}});
                device = co_await discover(app, std::get<std::string>(command.target), command.expect);
                looking.cancel();
            }
            transfer = app->sendTo(*device, std::move(transfers[i]));
        }
        if (marks) marks->actWith(markActions(transfer, command.triggers, context, work));
        sending = transfer;
        const core::sender::SendResult result = co_await follow(transfer, context);
        const bool completed = std::holds_alternative<core::sender::send_result::Completed>(result);
        context.events.emit("result", {{"result", core::sender::toString(result)},
                                       {"completed", completed},
                                       {"transfer", i + 1},
                                       {"transfers", transfers.size()}});
        if (!completed) co_return FAILED;
    }
    co_return 0;
}

asio::awaitable<int> startAndSend(core::async::TaskScope& engine, core::async::TaskScope& work,
                                  std::shared_ptr<const shared::app::PlatformServices> platform,
                                  std::shared_ptr<shared::storage::DocumentStore> records, SendCommand command,
                                  Context context, std::shared_ptr<Tarnwick>& app,
                                  std::shared_ptr<OutgoingTransfer>& sending) {
    const shared::app::StartResult started = co_await Tarnwick::startSending(engine, platform, records, context.io);
    const auto* ready = std::get_if<shared::app::start_result::Ready>(&started);
    if (ready == nullptr) {
        context.events.emit("error", {{"message", "no identity: " + shared::app::toString(started)}});
        co_return FAILED;
    }
    // Held by the caller: the facade must outlive the closing of its scope.
    app = ready->app;
    co_return co_await sendWith(app, std::move(command), context, work, sending);
}

/// Ends the watchers, then the engine, then removes a data folder made for this send alone.
asio::awaitable<void> closeAndRemove(core::async::TaskScope& work, core::async::TaskScope& engine,
                                     std::optional<std::string> scratch) {
    co_await work.cancelAndJoin();
    co_await engine.cancelAndJoin();
    if (scratch) {
        std::error_code ignored;
        std::filesystem::remove_all(*scratch, ignored);
    }
}

}  // namespace

asio::awaitable<int> runSend(SendCommand command, Context context) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::optional<std::string> scratch;
    if (!command.data) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-peer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a data folder");
        scratch = pattern;
        command.data = pattern;
    }
    auto crypto = std::make_shared<core::crypto::OpenSslCryptoProvider>();
    std::shared_ptr<core::discovery::DnsSdBackend> dnsSd;
    if (std::holds_alternative<std::string>(command.target)) {
        dnsSd = std::make_shared<shared::discovery::AvahiBackend>(executor);
    }
    const auto platform = peerPlatform(
        PeerPlatformOptions{
            .data = *command.data,
            .keyFile = command.keyFile.value_or(*command.data + "/identity.key"),
            .storage = std::make_shared<shared::desktop::NothingReceived>(),
            .listeners = std::make_shared<FixedAddressListenerFactory>(asio::ip::address_v4::loopback(), 0),
            .dnsSd = std::move(dnsSd),
            .confirmer = std::make_shared<ExpectingConfirmer>(command.expect, context.events),
        },
        crypto, context.events, context.io);
    auto records = std::make_shared<shared::storage::FileDocumentStore>(*command.data + "/records", context.io);

    std::shared_ptr<Tarnwick> app;
    core::async::TaskScope engine(executor, core::async::TaskScope::Kind::Supervisor);
    core::async::TaskScope work(executor, core::async::TaskScope::Kind::Supervisor);
    auto cleanup = [&work, &engine, scratch](const std::exception_ptr& /*failure*/) {
        return closeAndRemove(work, engine, scratch);
    };
    std::shared_ptr<OutgoingTransfer> sending;
    auto sendCommand =
        work.launch(startAndSend(engine, work, platform, records, std::move(command), context, app, sending));
    work.launch(stopOnSignal(sendCommand, sending, context));
    const int status = co_await core::async::withCleanup(statusOf(sendCommand, context), cleanup);
    co_return status;
}

}  // namespace twn::test::peer
