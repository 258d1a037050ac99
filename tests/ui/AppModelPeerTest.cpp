// The app model in the application role, receiving over loopback from a real tarnwick-peer process:
// what the user's interface is told of a text, a phone notification and a file from a new device.

#include "ui/AppModel.hpp"

#include "core/net/NetworkSockets.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "shared/desktop/QuietPlatform.hpp"
#include "shared/receiving/ListenException.hpp"
#include "shared/receiving/NetworkListenerFactory.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/TempFolder.hpp"
#include "ui/PeerTestProcess.hpp"
#include "ui/QtTestApplication.hpp"

#include <QJsonObject>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

namespace fs = std::filesystem;
using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::TransferId;
using test::PeerTestProcess;

[[maybe_unused]] const bool peerTestApplication = (test::QtTestApplication::ensure(), true);

/// The name a headless peer announces when its data folder holds no settings.
constexpr const char* PEER_TEST_SENDER_NAME = "tarnwick-peer";

/// The sender program, when the build says where it is.
std::optional<std::string> peerTestProgram() {
#ifdef TWN_PEER_PROGRAM
    return std::string(TWN_PEER_PROGRAM);
#else
    return std::nullopt;
#endif
}

/// Listening sockets on the loopback address only, so that nothing of the test is reachable from
/// another machine.
class PeerTestLoopbackListeners final : public shared::receiving::ListenerFactory {
public:
    asio::awaitable<std::shared_ptr<shared::receiving::Listener>> listen() override {
        const std::optional<asio::ip::address> loopback = asio::ip::address(asio::ip::address_v4::loopback());
        std::shared_ptr<core::net::NetworkListener> listener = co_await core::net::NetworkSockets::listen(0, loopback);
        if (!listener) throw shared::receiving::ListenException();
        co_return std::make_shared<shared::receiving::NetworkListenerFactory::Listening>(std::move(listener));
    }
};

/// The Linux record with real TCP listeners on loopback, a DNS-SD daemon that never answers and a
/// network that is always there.
shared::desktop::DesktopCore::BuildPlatform peerTestPlatform(std::shared_ptr<shared::desktop::QuietDnsSd> dnsSd) {
    return [dnsSd = std::move(dnsSd)](const shared::desktop::DesktopCore::PlatformRequest& r) {
        auto platform = shared::desktop::linuxPlatformServices(r.dataDirectory, r.storage, r.confirmer, r.appVersion,
                                                               r.secrets, r.reportFailure, dnsSd, *r.io);
        platform.listeners = std::make_shared<PeerTestLoopbackListeners>();
        platform.network = std::make_shared<test::FakeNetworkMonitor>();
        return platform;
    };
}

/// What the model told its owner, kept whole.
class PeerTestEvents final : public AppEvents {
public:
    struct Ended {
        shared::app::EndedTransfer transfer;
        std::vector<std::string> paths;
    };

    void receivedText(const std::string& text, const std::string& deviceName) override {
        texts.emplace_back(text, deviceName);
    }
    void receivedNotification(const core::protocol::message::NotificationPayload& notification,
                              const std::string& deviceName) override {
        notifications.emplace_back(notification, deviceName);
    }
    void transferEnded(const shared::app::EndedTransfer& ended, const std::vector<std::string>& paths) override {
        endedTransfers.push_back(Ended{ended, paths});
    }
    void sendFailed(const std::string& message, const std::string& deviceName) override {
        failures.push_back(message + " / " + deviceName);
    }

    /// The ends told for the transfer `id`.
    [[nodiscard]] std::vector<Ended> endsOf(const TransferId& id) const {
        std::vector<Ended> found;
        std::copy_if(endedTransfers.begin(), endedTransfers.end(), std::back_inserter(found),
                     [&id](const Ended& ended) { return ended.transfer.offer().transferId == id; });
        return found;
    }

    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<core::protocol::message::NotificationPayload, std::string>> notifications;
    std::vector<Ended> endedTransfers;
    std::vector<std::string> failures;
};

/// `size` bytes of a fixed pseudo-random sequence.
std::string peerTestBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string peerTestContentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool peerTestCompleted(const PeerTestEvents::Ended& ended) {
    return ended.transfer.received() &&
           std::holds_alternative<core::admission::InboundOutcome::Completed>(*ended.transfer.received());
}

std::string peerTestOutcomeOf(const PeerTestEvents::Ended& ended) {
    return ended.transfer.received() ? core::admission::toString(*ended.transfer.received()) : "not incoming";
}

class AppModelPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = peerTestProgram();
        if (!found) GTEST_SKIP() << "the build did not say where tarnwick-peer is (TWN_PEER_PROGRAM)";
        program = *found;
        setup.dataDirectory = root / "data";
        setup.role = AppSetup::App{downloads, downloads + "/.tarnwick-partial"};
        setup.version = "1.0";
        setup.identity = AppSetup::File{root / "data/identity.key"};
        setup.prepareFolders();
        fs::create_directories(root / "source");
    }

    /// A send from the peer to the model of `what` (--text, --notification or files).
    [[nodiscard]] std::unique_ptr<PeerTestProcess> startSend(std::int32_t port, const DeviceId& model,
                                                             std::vector<std::string> what) const {
        std::vector<std::string> arguments{"send",     "--to",      "127.0.0.1:" + std::to_string(port),
                                           "--expect", model.hex(), "--key-file",
                                           peerKey,    "--data",    root / "peer"};
        arguments.insert(arguments.end(), what.begin(), what.end());
        return std::make_unique<PeerTestProcess>(program, arguments);
    }

    /// Waits until the send has ended, and expects it to have been delivered.
    static void expectDelivered(PeerTestProcess& send) {
        const auto result = send.waitFor("result");
        ASSERT_TRUE(result.has_value()) << send.told();
        EXPECT_TRUE(result->value("completed").toBool()) << send.told();
        EXPECT_EQ(send.finish(), 0) << send.told();
    }

    /// The model's open question about an incoming offer; none when the send ended without one.
    static std::optional<shared::desktop::OfferQuestion> promptFor(const AppModel& model, PeerTestProcess& send) {
        const bool asked = test::qtReaches([&] { return !model.prompts().empty() || send.ended(); });
        if (!asked || model.prompts().empty()) return std::nullopt;
        return model.prompts().front();
    }

    /// The model's entry for the peer; none while it is not a known device.
    static std::optional<shared::trust::TrustedDevice> knownPeer(const AppModel& model, const DeviceId& peer) {
        for (const auto& device : model.trusted()) {
            if (device.id == peer) return device;
        }
        return std::nullopt;
    }

    twn::test::TempFolder root;
    std::string downloads = root / "Downloads";
    std::string peerKey = root / "peer.key";
    std::string program;
    AppSetup setup;
    std::shared_ptr<shared::desktop::QuietDnsSd> dnsSd = std::make_shared<shared::desktop::QuietDnsSd>();
    CapturedLog log;
    PeerTestEvents events;
};

TEST_F(AppModelPeerTest, ATextANotificationAndAFileFromARealSenderReachTheEventsWithTheFilesPlacedForThem) {
    PeerTestProcess idOfPeer(program, {"id", "--key-file", peerKey});
    const auto id = idOfPeer.waitFor("id");
    ASSERT_TRUE(id.has_value()) << idOfPeer.told();
    ASSERT_EQ(idOfPeer.finish(), 0) << idOfPeer.told();
    const std::optional<DeviceId> peer = DeviceId::parse(id->value("deviceId").toString().toStdString());
    ASSERT_TRUE(peer.has_value()) << idOfPeer.told();

    AppModel::Options options;
    options.buildPlatform = peerTestPlatform(dnsSd);
    options.log = &log;
    AppModel model(setup, &events, std::move(options));
    model.start();
    ASSERT_TRUE(test::qtReaches([&] {
        return !std::holds_alternative<phase::Starting>(model.phase()) &&
               (model.engine() == nullptr ||
                (model.receiving() && std::holds_alternative<shared::receiving::On>(*model.receiving())));
    })) << "the model does not listen: "
        << (model.receiving() ? shared::receiving::toString(*model.receiving()) : "no receiving state");
    ASSERT_NE(model.engine(), nullptr) << "the core did not start";
    const DeviceId self = model.engine()->deviceId();
    const std::int32_t port = std::get<shared::receiving::On>(*model.receiving()).port;
    ASSERT_GT(port, 0);

    // A text from a device never seen: the user is asked, and says yes.
    const std::string text = "grüße\nfrom the other side";
    auto sendText = startSend(port, self, {"--text", text});
    const auto textQuestion = promptFor(model, *sendText);
    ASSERT_TRUE(textQuestion.has_value()) << sendText->told();
    EXPECT_EQ(textQuestion->request.deviceId, *peer);
    EXPECT_FALSE(textQuestion->request.isKnown);
    EXPECT_EQ(textQuestion->request.deviceName, PEER_TEST_SENDER_NAME);
    const TransferId textTransfer = textQuestion->request.offer.transferId;
    model.answerPrompt(*textQuestion, true);
    expectDelivered(*sendText);
    ASSERT_TRUE(test::qtReaches([&] { return !events.texts.empty() && !events.endsOf(textTransfer).empty(); }))
        << "texts told: " << events.texts.size() << ", ends told: " << events.endedTransfers.size();
    EXPECT_EQ(events.texts,
              (std::vector<std::pair<std::string, std::string>>{{text, std::string(PEER_TEST_SENDER_NAME)}}));
    const auto textEnded = events.endsOf(textTransfer).front();
    EXPECT_TRUE(peerTestCompleted(textEnded)) << peerTestOutcomeOf(textEnded);
    EXPECT_EQ(textEnded.transfer.device(), peer);
    EXPECT_EQ(textEnded.paths, std::vector<std::string>{}) << "a text places no file";

    // Now a known device; the user verifies it, and then lets it show its phone's notifications
    // (only a verified device may), each once the interface shows the step before.
    ASSERT_TRUE(test::qtReaches([&] { return knownPeer(model, *peer).has_value(); })) << "the sender is not known";
    EXPECT_FALSE(knownPeer(model, *peer)->verified);
    EXPECT_EQ(knownPeer(model, *peer)->displayName(), PEER_TEST_SENDER_NAME);
    model.withTrust(*peer, shared::desktop::trust_action::MarkVerified{});
    ASSERT_TRUE(test::qtReaches([&] { return knownPeer(model, *peer)->verified; })) << "not verified";
    model.withTrust(*peer, shared::desktop::trust_action::SetShowNotifications{true});
    ASSERT_TRUE(test::qtReaches([&] { return knownPeer(model, *peer)->showNotifications; }))
        << "notifications not allowed";

    auto sendNotification = startSend(
        port, self, {"--notification", R"({"appName":"Messages","title":"Ada","text":"on my way","postedAt":17})"});
    expectDelivered(*sendNotification);
    EXPECT_TRUE(model.prompts().empty()) << "a notification from a device allowed to show them asks nothing";
    ASSERT_TRUE(test::qtReaches([&] { return !events.notifications.empty(); })) << "no notification was told";
    ASSERT_EQ(events.notifications.size(), 1u);
    EXPECT_EQ(events.notifications.front().first.appName, "Messages");
    EXPECT_EQ(events.notifications.front().first.title, std::optional<std::string>("Ada"));
    EXPECT_EQ(events.notifications.front().first.text, std::optional<std::string>("on my way"));
    EXPECT_EQ(events.notifications.front().first.postedAt, 17);
    EXPECT_EQ(events.notifications.front().second, PEER_TEST_SENDER_NAME);

    // A file from the verified device, which is not accepted without asking: the user says yes.
    const std::string bytes = peerTestBytes(300'000);
    const std::string source = root / "source/holiday.bin";
    std::ofstream(source, std::ios::binary) << bytes;
    auto sendFile = startSend(port, self, {source});
    const auto fileQuestion = promptFor(model, *sendFile);
    ASSERT_TRUE(fileQuestion.has_value()) << sendFile->told();
    EXPECT_TRUE(fileQuestion->request.isKnown);
    EXPECT_TRUE(fileQuestion->request.isVerified);
    const TransferId fileTransfer = fileQuestion->request.offer.transferId;
    model.answerPrompt(*fileQuestion, true);
    expectDelivered(*sendFile);
    ASSERT_TRUE(test::qtReaches([&] { return !events.endsOf(fileTransfer).empty(); })) << "the file's end was not told";

    // Every end still on its way reaches the Qt thread before the core's closing is told.
    bool closed = false;
    model.shutdown([&closed](shared::desktop::Outcome<void>) { closed = true; });
    ASSERT_TRUE(test::qtReaches([&] { return closed; })) << "the core did not close";
    const auto fileEnds = events.endsOf(fileTransfer);
    ASSERT_EQ(fileEnds.size(), 1u) << "one end per transfer";
    EXPECT_TRUE(peerTestCompleted(fileEnds.front())) << peerTestOutcomeOf(fileEnds.front());
    EXPECT_EQ(fileEnds.front().transfer.device(), peer);
    ASSERT_EQ(fileEnds.front().paths.size(), 1u);
    const std::string placed = fileEnds.front().paths.front();
    EXPECT_EQ(fs::path(placed).parent_path(), fs::path(downloads)) << placed;
    EXPECT_EQ(fs::path(placed).filename(), "holiday.bin") << placed;
    EXPECT_TRUE(fs::is_regular_file(placed)) << placed;
    EXPECT_TRUE(peerTestContentsOf(placed) == bytes) << placed << " does not hold the bytes sent";
    // An offer of notifications only is no transfer the user sees: it has no end to tell.
    EXPECT_EQ(events.endedTransfers.size(), 2u) << "one end for the text and one for the file";
    EXPECT_EQ(events.endsOf(textTransfer).size(), 1u);
    for (const auto& ended : events.endedTransfers) {
        for (const auto& item : ended.transfer.offer().items) EXPECT_NE(item.kind, ItemKind::Notification);
    }
    EXPECT_EQ(events.texts.size(), 1u);
    EXPECT_EQ(events.notifications.size(), 1u);
    EXPECT_TRUE(events.failures.empty());
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

}  // namespace
}  // namespace twn::ui
