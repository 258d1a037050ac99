// Two entry objects in one process, a sender and a receiver over loopback, driven the way the
// desktop programs drive them: every question is answered, and every row held, released and
// followed, from the interface's thread while the transfer runs on the cores. Under
// ThreadSanitizer this is where a race between the interface and the cores would show.

#include "shared/desktop/Engine.hpp"

#include "InterfaceThread.hpp"
#include "QuietPlatform.hpp"
#include "core/async/Signal.hpp"
#include "core/discovery/Advertisement.hpp"
#include "core/discovery/ServiceBrowser.hpp"
#include "core/net/NetworkSockets.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "shared/desktop/LocalFiles.hpp"
#include "shared/desktop/SendQuestions.hpp"
#include "shared/receiving/ListenException.hpp"
#include "shared/receiving/NetworkListenerFactory.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/ScriptedConfirmer.hpp"
#include "support/TempFolder.hpp"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace twn::shared::desktop {
namespace {

namespace fs = std::filesystem;
using core::protocol::message::TransferId;

/// Listening sockets on 127.0.0.1 only: nothing of the test is reachable from elsewhere.
class TwoDevicesLoopbackListeners final : public receiving::ListenerFactory {
public:
    asio::awaitable<std::shared_ptr<receiving::Listener>> listen() override {
        auto listener = co_await core::net::NetworkSockets::listen(0, asio::ip::make_address("127.0.0.1"));
        if (!listener) throw receiving::ListenException();
        co_return std::make_shared<receiving::NetworkListenerFactory::Listening>(std::move(listener));
    }
};

/// Finds the one device it is told of, once told, at 127.0.0.1; browses until cancelled.
class TwoDevicesBrowser final : public core::discovery::ServiceBrowser {
public:
    void tell(core::discovery::ResolvedService service) {
        std::lock_guard lock(mutex_);
        service_ = std::move(service);
    }

    asio::awaitable<void> browse(std::string, Collector collect) override {
        std::optional<core::discovery::ResolvedService> found;
        {
            std::lock_guard lock(mutex_);
            found = service_;
        }
        if (found) {
            // Named, not a temporary in the co_await: g++ 12 destroys such a temporary twice.
            core::discovery::BrowseEvent event = core::discovery::Resolved{*found};
            co_await collect(std::move(event));
        }
        co_await never_.wait();
    }

private:
    std::mutex mutex_;
    std::optional<core::discovery::ResolvedService> service_;
    core::async::Signal never_;
};

DesktopCore::BuildPlatform twoDevicesPlatform(std::shared_ptr<core::discovery::ServiceBrowser> browser) {
    return [browser = std::move(browser)](const DesktopCore::PlatformRequest& r) {
        auto platform = linuxPlatformServices(r.dataDirectory, r.storage, r.confirmer, r.appVersion, r.secrets,
                                              r.reportFailure, std::make_shared<QuietDnsSd>(), *r.io);
        platform.listeners = std::make_shared<TwoDevicesLoopbackListeners>();
        platform.network = std::make_shared<test::FakeNetworkMonitor>();
        if (browser) platform.browser = browser;
        return platform;
    };
}

template <class Status>
bool rowIs(const std::vector<app::ActiveTransfer>& rows) {
    return rows.size() == 1 && std::holds_alternative<Status>(rows.front().status());
}

bool heldHere(const std::vector<app::ActiveTransfer>& rows) {
    if (rows.size() != 1) return false;
    const auto* paused = std::get_if<app::active_status::Paused>(&rows.front().status());
    return paused != nullptr && paused->byMe;
}

TEST(EngineBetweenTwoDevicesTest, QuestionsAnswersAndRowActionsFromTheInterfaceThreadWhileATransferRuns) {
    test::TempFolder root;
    InterfaceThread ui;
    auto browser = std::make_shared<TwoDevicesBrowser>();
    auto receiverDelivery = std::make_shared<test::RecordingDelivery>();
    auto senderDelivery = std::make_shared<test::RecordingDelivery>();
    int reports = 0;  // posted: counted on this thread
    auto confirmer = std::make_shared<SendQuestions>();
    std::optional<DesktopCore> receiverCore{std::in_place, ui.post(), twoDevicesPlatform(nullptr)};
    std::optional<DesktopCore> senderCore{std::in_place, ui.post(), twoDevicesPlatform(browser)};
    const auto startOf = [&](DesktopCore& core, const std::string& name, std::shared_ptr<transfer::Delivery> delivery,
                             std::shared_ptr<app::SendConfirmer> confirms) {
        const std::string data = root / (name + "/data");
        const std::string downloads = root / (name + "/Downloads");
        // As the programs do before they start their core.
        prepareDataFolder(data);
        prepareDownloadFolder(downloads, DownloadFolder::partialsOf(downloads));
        const Outcome<EngineStart> outcome = ui.await<EngineStart>([&](auto done) {
            core.start(
                data, downloads, DownloadFolder::partialsOf(downloads), "1.0", std::move(delivery), std::move(confirms),
                core.fileSecrets(data + "/identity.key"), [](const files::StoredFile&) {},
                [&reports](const std::exception_ptr&) { ++reports; }, std::move(done));
        });
        const auto* ready = std::get_if<engine_start::Ready>(&outcome.value());
        if (ready == nullptr) throw std::runtime_error("the engine did not start");
        return ready->engine;
    };
    const Engine receiver =
        startOf(*receiverCore, "receiver", receiverDelivery, std::make_shared<test::ScriptedConfirmer>());
    const Engine sender = startOf(*senderCore, "sender", senderDelivery, confirmer);

    // The send questions reach this thread as a watched list of values and are answered here by
    // their ids, as a window would.
    std::vector<std::uint64_t> asked;
    const Watching sendQuestions = sender.watchSendQuestions([&asked, &sender](std::vector<SendQuestion> open) {
        for (const SendQuestion& question : open) {
            if (std::find(asked.begin(), asked.end(), question.id) != asked.end()) continue;
            asked.push_back(question.id);
            sender.answerSendQuestion(question.id, true, {});
        }
    });

    std::optional<std::int32_t> port;
    std::vector<OfferQuestion> questions;
    std::vector<app::ActiveTransfer> incoming;
    std::vector<app::ActiveTransfer> outgoing;
    std::vector<app::EndedTransfer> ended;
    const std::vector<Watching> watches{
        receiver.watchReceiving([&port](receiving::ReceivingState state) {
            if (const auto* on = std::get_if<receiving::On>(&state)) port = on->port;
        }),
        receiver.watchQuestions([&questions](std::vector<OfferQuestion> open) { questions = std::move(open); }),
        receiver.watchActive([&incoming](std::vector<app::ActiveTransfer> rows) { incoming = std::move(rows); }),
        sender.watchActive([&outgoing](std::vector<app::ActiveTransfer> rows) { outgoing = std::move(rows); }),
        sender.watchEnded([&ended](app::EndedTransfer end) { ended.push_back(std::move(end)); }),
    };
    ui.runUntil([&] { return port.has_value(); });
    const std::string name = "Receiving Desk";
    browser->tell(core::discovery::ResolvedService{
        name, {"127.0.0.1"}, *port, core::discovery::Advertisement::of(name, receiver.deviceId(), "linux", *port).txt});

    // Large enough that its data is still moving while the rows are held and released.
    const std::string path = root / "big.bin";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(::ftruncate(::fileno(file), 128 * 1024 * 1024), 0);
        std::fclose(file);
    }
    const app::NearbyDevice device{receiver.deviceId(), "linux",
                                   trust::DevicePresentation{.name = name, .shortFingerprint = "0000 0000 0000"}};
    std::optional<SendListed> listed;
    sender.send(device, SendChoice{std::nullopt, {path}},
                [&listed](SendListed told) { listed.emplace(std::move(told)); });
    ui.runUntil([&] { return listed.has_value(); });
    ASSERT_EQ(listed->parts.size(), 1u);

    // The receiver's question, answered by its id from here.
    ui.runUntil([&] { return !questions.empty(); });
    EXPECT_EQ(asked.size(), 1u);
    bool accepted = false;
    receiver.answerQuestion(questions.front().id, true, [&accepted](Outcome<bool> answered) {
        accepted = answered.succeeded() && answered.value();
    });
    ui.runUntil([&] { return accepted && rowIs<app::active_status::Moving>(incoming); });
    // The incoming row's actions are bound to its sender as the core knows it.
    ASSERT_EQ(incoming.front().sender(), std::optional<core::protocol::DeviceId>(sender.deviceId()));

    // Held and released from both sides, each row as it was listed. The data stops while a hold
    // stands, so each hold is seen before the end.
    incoming.front().pause();
    ui.runUntil([&] { return heldHere(incoming) || !ended.empty(); });
    EXPECT_TRUE(heldHere(incoming)) << "the receiver's hold was not seen";
    ASSERT_TRUE(ended.empty());
    incoming.front().resume();
    ui.runUntil([&] { return rowIs<app::active_status::Moving>(outgoing) || !ended.empty(); });
    ASSERT_TRUE(ended.empty()) << "the transfer ended before the sender's row was seen moving again";
    outgoing.front().pause();
    ui.runUntil([&] { return heldHere(outgoing) || !ended.empty(); });
    EXPECT_TRUE(heldHere(outgoing)) << "the sender's hold was not seen";
    ASSERT_TRUE(ended.empty());
    outgoing.front().resume();
    ui.runUntil([&] { return !ended.empty(); });
    ASSERT_TRUE(ended.front().sent().has_value());
    EXPECT_TRUE(std::holds_alternative<core::sender::send_result::Completed>(*ended.front().sent()))
        << core::sender::toString(*ended.front().sent());
    EXPECT_EQ(fs::file_size(root / "receiver/Downloads/big.bin"), 128u * 1024 * 1024);
    EXPECT_EQ(reports, 0);

    // Closed while the interface still holds rows and questions of both: nothing of either core is
    // reached through them afterwards.
    bool closed = false;
    senderCore->close([&closed](Outcome<void>) { closed = true; });
    ui.runUntil([&] { return closed; });
    closed = false;
    receiverCore->close([&closed](Outcome<void>) { closed = true; });
    ui.runUntil([&] { return closed; });
    EXPECT_TRUE(sendQuestions.ended());
    senderCore.reset();
    receiverCore.reset();
}

}  // namespace
}  // namespace twn::shared::desktop
