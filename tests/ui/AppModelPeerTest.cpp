// The app model in the application role, receiving over loopback from a real tarnwick-peer process:
// what the user's interface is told of a text, a phone notification and a file from a new device, and
// of files this computer cannot store.

#include "ui/model/AppModel.hpp"

#include "core/admission/Room.hpp"
#include "core/admission/StorageCause.hpp"
#include "shared/app/StorageFailure.hpp"

#include "core/net/NetworkSockets.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "shared/desktop/QuietPlatform.hpp"
#include "shared/receiving/ListenException.hpp"
#include "shared/receiving/NetworkListenerFactory.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/TempFolder.hpp"
#include "ui/PeerTestProcess.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QJsonObject>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gmock/gmock.h>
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

    /// The peer's device id, as it tells it; none (the failure added) when it tells none.
    [[nodiscard]] std::optional<DeviceId> peerId() const {
        PeerTestProcess idOfPeer(program, {"id", "--key-file", peerKey});
        const auto id = idOfPeer.waitFor("id");
        EXPECT_EQ(idOfPeer.finish(), 0) << idOfPeer.told();
        if (!id) {
            ADD_FAILURE() << "no id: " << idOfPeer.told();
            return std::nullopt;
        }
        return DeviceId::parse(id->value("deviceId").toString().toStdString());
    }

    /// Loopback listeners, a DNS-SD daemon that never answers, and this test's log.
    [[nodiscard]] AppModel::Options options() {
        AppModel::Options options;
        options.buildPlatform = peerTestPlatform(dnsSd);
        options.log = &log;
        return options;
    }

    /// Starts the model and waits until it listens: its port; 0 (the failure added) when it does not.
    [[nodiscard]] static std::int32_t listen(AppModel& model) {
        model.start();
        const bool settled = test::qtReaches([&] {
            return !std::holds_alternative<phase::Starting>(model.phase()) &&
                   (model.engine() == nullptr ||
                    (model.receiving() && std::holds_alternative<shared::receiving::On>(*model.receiving())));
        });
        if (!settled || model.engine() == nullptr) {
            ADD_FAILURE() << "the model does not listen: "
                          << (model.receiving() ? shared::receiving::toString(*model.receiving())
                                                : "no receiving state");
            return 0;
        }
        return std::get<shared::receiving::On>(*model.receiving()).port;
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
    const std::optional<DeviceId> peer = peerId();
    ASSERT_TRUE(peer.has_value());
    AppModel model(setup, &events, options());
    const std::int32_t port = listen(model);
    ASSERT_GT(port, 0);
    const DeviceId self = model.engine()->deviceId();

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

/// The model receiving into a folder on the small disk of tests/e2e/with-small-disk.sh, which the test
/// may fill up or mount read-only (it runs in a mount namespace of its own); its data folder stays on
/// the ordinary disk.
class AppModelSmallDiskTest : public AppModelPeerTest {
protected:
    void SetUp() override {
        const char* disk = std::getenv("TWN_SMALL_DISK");
        if (disk == nullptr) GTEST_SKIP() << "runs through tests/e2e/with-small-disk.sh";
        this->disk = disk;
        downloads = this->disk + "/" + fs::path(root.path()).filename().string();
        AppModelPeerTest::SetUp();
    }
    void TearDown() override {
        if (!disk.empty()) {
            writable(true);
            fs::remove(filler());
        }
    }

    [[nodiscard]] std::string filler() const { return disk + "/filler"; }

    /// Takes every byte the small disk has left.
    void fill() const {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        struct statvfs facts {};
        ASSERT_EQ(::statvfs(disk.c_str(), &facts), 0);
        const auto free = static_cast<off_t>(facts.f_bavail * facts.f_frsize);
        EXPECT_EQ(::posix_fallocate(fd, 0, free), 0);
        ::close(fd);
    }

    /// Mounts the small disk for writing again, or read-only.
    void writable(bool yes) const {
        const unsigned long flags = MS_REMOUNT | (yes ? 0 : MS_RDONLY);
        ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, flags, nullptr), 0) << std::strerror(errno);
    }

    /// A file of `size` bytes in the source folder that holds none on the disk.
    [[nodiscard]] std::string sparseFile(const std::string& name, std::int64_t size) const {
        const std::string path = root / ("source/" + name);
        std::ofstream{path};
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
        return path;
    }

    /// The ends told so far that were declined or failed, by their transfer's first item name.
    [[nodiscard]] std::optional<PeerTestEvents::Ended> endNamed(const std::string& name) const {
        for (const auto& ended : events.endedTransfers) {
            const auto& items = ended.transfer.offer().items;
            if (!items.empty() && items.front().name == name) return ended;
        }
        return std::nullopt;
    }

    /// Sends `path` and waits until its end is told.
    [[nodiscard]] std::optional<PeerTestEvents::Ended> sendAndWait(std::int32_t port, const DeviceId& self,
                                                                   const std::string& path, QJsonObject& result) {
        auto send = startSend(port, self, {path});
        const auto told = send->waitFor("result");
        EXPECT_TRUE(told.has_value()) << send->told();
        if (told) result = *told;
        const std::string name = fs::path(path).filename().string();
        if (!test::qtReaches([&] { return endNamed(name).has_value(); })) return std::nullopt;
        return endNamed(name);
    }

    std::string disk;
};

TEST_F(AppModelSmallDiskTest, AFileThisComputerCannotStoreIsDeclinedBeforeAnyQuestionAndTheUserIsToldWhy) {
    AppModel model(setup, &events, options());
    const std::int32_t port = listen(model);
    ASSERT_GT(port, 0);
    const DeviceId self = model.engine()->deviceId();

    struct Case {
        std::string_view name;
        std::function<void()> before;
        std::string file;
        std::function<void(const core::admission::Room&)> check;
        std::string_view told;
    };
    const Case cases[] = {
        {"larger than the disk", [] {}, sparseFile("huge.bin", 64 * 1024 * 1024),
         [](const core::admission::Room& room) {
             ASSERT_TRUE(std::holds_alternative<core::admission::Room::TooLittle>(room)) << toString(room);
             const auto little = std::get<core::admission::Room::TooLittle>(room);
             EXPECT_EQ(little.needed, 64 * 1024 * 1024);
             EXPECT_GT(little.free, 0);
             EXPECT_LE(little.free, 48 * 1024 * 1024);
         },
         "huge.bin \u00B7 Not enough room on this computer: 67.1 MB needed, "},
        {"on a read-only disk", [this] { writable(false); }, sparseFile("small.bin", 300'000),
         [](const core::admission::Room& room) {
             EXPECT_EQ(room, core::admission::Room(
                                 core::admission::Room::Unwritable{core::admission::StorageCause::ReadOnly}));
         },
         "small.bin \u00B7 Could not be saved on this computer: the download folder is on a read-only disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        QJsonObject result;
        const auto ended = sendAndWait(port, self, c.file, result);
        ASSERT_TRUE(ended.has_value()) << "no end told";
        EXPECT_EQ(result.value("result").toString().toStdString(), "Declined(reason=TooLarge)");
        EXPECT_TRUE(model.prompts().empty()) << "the user was asked about an offer that cannot be stored";
        EXPECT_EQ(peerTestOutcomeOf(*ended), "Declined(reason=TooLarge)");
        ASSERT_TRUE(ended->transfer.room().has_value());
        c.check(*ended->transfer.room());
        EXPECT_FALSE(ended->transfer.storageFailure().has_value());
        EXPECT_TRUE(ended->paths.empty());
        EXPECT_THAT(notReceivedText(ended->transfer).value_or(""), ::testing::StartsWith(std::string(c.told)));
    }

    // Text goes to the clipboard, never to the disk: the read-only disk does not keep it out.
    auto sendText = startSend(port, self, {"--text", "still here"});
    const auto question = promptFor(model, *sendText);
    ASSERT_TRUE(question.has_value()) << sendText->told();
    model.answerPrompt(*question, true);
    expectDelivered(*sendText);
    ASSERT_TRUE(test::qtReaches([&] { return !events.texts.empty(); }));
    writable(true);
    EXPECT_TRUE(fs::is_empty(downloads + "/.tarnwick-partial")) << "a declined offer leaves nothing";
}

TEST_F(AppModelSmallDiskTest, AFileThatCannotBeStoredAfterTheQuestionEndsWithItsNameAndTheCauseAndLeavesNothing) {
    AppModel model(setup, &events, options());
    const std::int32_t port = listen(model);
    ASSERT_GT(port, 0);
    const DeviceId self = model.engine()->deviceId();
    const std::string bytes = peerTestBytes(4 * 1024 * 1024);

    struct Case {
        std::string_view name;
        std::function<void()> meanwhile;
        core::admission::StorageCause cause;
        std::string_view told;
    };
    const Case cases[] = {
        {"the disk fills up", [this] { fill(); }, core::admission::StorageCause::Full,
         "full.bin \u00B7 Could not be saved on this computer: the disk is full"},
        {"the disk turns read-only", [this] { writable(false); }, core::admission::StorageCause::ReadOnly,
         "read-only.bin \u00B7 Could not be saved on this computer: the download folder is on a read-only disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name(c.told.substr(0, c.told.find(' ')));
        const std::string source = root / ("source/" + name);
        std::ofstream(source, std::ios::binary) << bytes;
        auto send = startSend(port, self, {source});
        // The room was checked before the question; what changes while the user decides shows only
        // once the data arrives.
        const auto question = promptFor(model, *send);
        ASSERT_TRUE(question.has_value()) << send->told();
        c.meanwhile();
        model.answerPrompt(*question, true);
        const auto result = send->waitFor("result");
        ASSERT_TRUE(result.has_value()) << send->told();
        EXPECT_EQ(result->value("result").toString().toStdString(), "Failed(code=Storage, byPeer=true)");
        ASSERT_TRUE(test::qtReaches([&] { return endNamed(name).has_value(); })) << "no end told";
        const auto ended = *endNamed(name);
        EXPECT_EQ(peerTestOutcomeOf(ended), "Failed(code=Storage, byPeer=false)");
        EXPECT_EQ(ended.transfer.storageFailure(), (shared::app::StorageFailure{c.cause, 0}));
        EXPECT_EQ(notReceivedText(ended.transfer), std::optional<std::string>(c.told));
        writable(true);
        fs::remove(filler());
        EXPECT_FALSE(fs::exists(downloads + "/" + name));
        EXPECT_TRUE(fs::is_empty(downloads + "/.tarnwick-partial")) << "a failed transfer keeps no partial file";
    }
}

}  // namespace
}  // namespace twn::ui
