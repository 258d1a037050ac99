// The share session against a real receiver: a tarnwick-peer listening on loopback, found by a
// sender-role core that sees it at once, and the session's stages from the start to its end.

#include "share/ShareSession.hpp"

#include "share/ShareProgram.hpp"
#include "share/ShareTestCore.hpp"
#include "support/TempFolder.hpp"
#include "ui/PeerTestProcess.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/launch/AppStarted.hpp"
#include "ui/launch/SingleInstance.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace twn::share {
namespace {

namespace fs = std::filesystem;
using test::PeerTestProcess;
using test::qtReaches;

[[maybe_unused]] const bool sessionTestApplication = (test::QtTestApplication::ensure(), true);

constexpr const char* SESSION_PEER_NAME = "Peer Desk";

std::string sessionContentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A socket where the application's should be that takes nobody: its one place in the queue is
/// taken and never accepted, so whoever connects waits for a limit of its own.
class SessionFullSocket {
public:
    explicit SessionFullSocket(const std::string& path) : path_(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const auto* at = reinterpret_cast<const sockaddr*>(&address);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        filler_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        full_ = listener_ >= 0 && filler_ >= 0 && ::bind(listener_, at, sizeof(address)) == 0 &&
                ::listen(listener_, 0) == 0 && ::connect(filler_, at, sizeof(address)) == 0;
    }
    SessionFullSocket(const SessionFullSocket&) = delete;
    SessionFullSocket& operator=(const SessionFullSocket&) = delete;
    ~SessionFullSocket() {
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
        ::unlink(path_.c_str());
    }
    [[nodiscard]] bool full() const { return full_; }

private:
    std::string path_;
    int listener_ = -1;
    int filler_ = -1;
    bool full_ = false;
};

core::protocol::message::Offer sessionOffer() {
    const std::vector<std::uint8_t> bytes(16, 7);
    return core::protocol::message::Offer{core::protocol::message::TransferId::fromBytes(bytes), {}};
}

class ShareSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "data");
        fs::create_directories(root / "runtime");
        std::ofstream(root / "report.txt") << "quarterly numbers";
    }

    [[nodiscard]] ui::Configuration configuration() const {
        return ui::Configuration{ui::Places(root / "data", false), root / "Downloads", "1.0"};
    }

    /// A receiver on loopback that answers every offer `answer`, optionally holding a transfer at
    /// its first bytes; the devices list is then this peer.
    void startPeer(const std::string& answer, std::vector<std::string> more = {}) {
        devices.clear();
        startReceiver(peer, SESSION_PEER_NAME, "", answer, std::move(more));
    }

    /// A receiver named `name` in the device list, over folders and a key whose names end in
    /// `suffix`, added to the devices.
    void startReceiver(std::unique_ptr<PeerTestProcess>& process, const std::string& name, const std::string& suffix,
                       const std::string& answer, std::vector<std::string> more = {}) {
        const auto program = test::sharePeerProgram();
        if (!program) GTEST_SKIP() << "no tarnwick-peer: build it, or name it in TWN_PEER_PROGRAM";
        std::vector<std::string> arguments{"receive",
                                           "--data",
                                           root / ("peer" + suffix),
                                           "--into",
                                           root / ("inbox" + suffix),
                                           "--port",
                                           std::to_string(test::shareFreeLoopbackPort()),
                                           "--host",
                                           "127.0.0.1",
                                           "--key-file",
                                           root / ("peer" + suffix + ".key"),
                                           "--answer-prompts",
                                           answer};
        arguments.insert(arguments.end(), more.begin(), more.end());
        process = std::make_unique<PeerTestProcess>(*program, arguments);
        const auto listening = process->waitFor("listening");
        ASSERT_TRUE(listening.has_value()) << process->told();
        const auto id = core::protocol::DeviceId::parse(listening->value("deviceId").toString().toStdString());
        ASSERT_TRUE(id.has_value()) << process->told();
        devices.push_back(test::ShareTestDevice{name, *id, listening->value("port").toInt()});
    }

    /// A session over the data folder, marked as set up unless told otherwise, with `arguments`.
    void makeSession(std::vector<SharedArgument> arguments, bool setUp = true) {
        if (setUp) ui::markAppStarted(configuration().places);
        ShareSession::Options options;
        options.configuration = [this] { return configuration(); };
        options.model.buildPlatform = test::shareTestPlatform(devices);
        options.instanceFolder = QString::fromStdString(root / "runtime/tarnwick");
        ItemSources sources{root.path(), {}};
        session = std::make_unique<ShareSession>(
            [this, arguments, sources] {
                ++loads;
                std::this_thread::sleep_for(lookDelay);
                return SharedItems::load(arguments, sources);
            },
            [this] {
                ++finishes;
                finished.start();
            },
            std::move(options));
    }

    /// Starts the session and waits for the device list with the peer in it.
    void startChoosing() {
        session->start();
        ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Loading>(session->stage()); }));
        ASSERT_EQ(session->stage(), ShareStage(stage::Choosing{})) << toString(session->stage());
        session->model()->startLooking();
        ASSERT_TRUE(qtReaches([&] { return session->model()->nearby().size() == devices.size(); }))
            << "the peer was not seen";
    }

    /// Sends to the first device listed (or the one listed as `to`), saying yes to the question before
    /// a first send, and waits for the end.
    void sendAndAnswer(const std::optional<std::string>& to = std::nullopt) {
        const std::vector<shared::app::NearbyDevice> nearby = session->model()->nearby();
        const auto device = std::find_if(nearby.begin(), nearby.end(), [&to](const shared::app::NearbyDevice& seen) {
            return !to || seen.shown.name == *to;
        });
        ASSERT_NE(device, nearby.end()) << to.value_or("a device") << " is not listed";
        session->send(*device);
        // Named as the list names the device: by the name it gave, once it was met.
        EXPECT_TRUE(std::holds_alternative<stage::Sending>(session->stage())) << toString(session->stage());
        ASSERT_TRUE(qtReaches([&] {
            if (!session->model()->confirmations().empty()) {
                asked.insert(session->model()->confirmations().front().id);
                session->model()->answer(session->model()->confirmations().front(), true);
            }
            return !std::holds_alternative<stage::Sending>(session->stage());
        })) << "the send did not end: "
            << peer->told();
    }

    /// Listens as the application does for the session's word.
    [[nodiscard]] std::unique_ptr<ui::SingleInstance> listenAsApplication() {
        auto application = std::make_unique<ui::SingleInstance>(QString::fromStdString(root / "runtime/tarnwick"));
        EXPECT_EQ(application->claim(), ui::SingleInstance::Claim::First) << application->failure().toStdString();
        QObject::connect(application.get(), &ui::SingleInstance::recordsRequested, [this] { ++recordsTold; });
        return application;
    }

    test::TempFolder root;
    std::vector<test::ShareTestDevice> devices;
    std::unique_ptr<PeerTestProcess> peer;
    std::unique_ptr<ShareSession> session;
    /// How long looking at the items takes beyond the file system's own time.
    std::chrono::milliseconds lookDelay{0};
    /// The send questions `sendAndAnswer` answered, by id.
    std::set<std::uint64_t> asked;
    int loads = 0;
    int finishes = 0;
    int recordsTold = 0;
    QElapsedTimer finished;
};

TEST_F(ShareSessionTest, ACompletedSendShowsSentClosesByItselfOnceAndHandsTheRecordsOver) {
    startPeer("yes");
    if (IsSkipped() || HasFatalFailure()) return;
    const auto application = listenAsApplication();
    makeSession({shared_argument::PathOrUri{"report.txt"}, shared_argument::GivenText{"see attached"},
                 shared_argument::PathOrUri{"missing.txt"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    EXPECT_EQ(session->items().files, std::vector<std::string>{root / "report.txt"});
    EXPECT_EQ(session->items().texts, std::vector<std::string>{"see attached"});
    EXPECT_EQ(session->unreadable(), 1);
    ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
    ASSERT_EQ(session->stage(), ShareStage(stage::Sent{SESSION_PEER_NAME})) << toString(session->stage());
    EXPECT_EQ(asked.size(), 1u) << "the text and the file go as two transfers after one question";
    EXPECT_EQ(ShareProgram::statusOf(*session), ShareProgram::NOT_SENT) << "missing.txt was given and not sent";

    QElapsedTimer shown;
    shown.start();
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; })) << "the session did not close by itself";
    EXPECT_GE(shown.elapsed(), 1000) << "a completed send stays on screen for 1.2 s";
    EXPECT_TRUE(session->isClosing());
    ASSERT_TRUE(qtReaches([&] { return recordsTold > 0; })) << "the application was not told";
    session->close();
    test::runQtFor(300);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(recordsTold, 1);

    // What the session recorded waits in a folder of its own under "records".
    const fs::path records = session->recordsFolder();
    EXPECT_EQ(records.parent_path(), fs::path(root / "data/records"));
    EXPECT_EQ(records.filename().string().size(), 36u) << records;
    EXPECT_TRUE(fs::is_regular_file(records / "history.json")) << records;
    EXPECT_FALSE(fs::exists(root / "data/history.json")) << "the application's own documents are not written";
    EXPECT_EQ(sessionContentsOf(root / "inbox/report.txt"), "quarterly numbers");
}

TEST_F(ShareSessionTest, ATextWithFilesIsSentOnlyWhenBothOfItsTransfersHaveEnded) {
    // The model sends the text as a transfer of its own before the files. The ends are told here by
    // hand, in a chosen order, to a session whose device does not answer (its sends stay pending).
    const std::vector<std::uint8_t> digest(32, 5);
    devices = {test::ShareTestDevice{SESSION_PEER_NAME, core::protocol::DeviceId::fromDigest(digest),
                                     test::shareFreeLoopbackPort()}};
    const auto ended = [](const core::protocol::message::TransferId& transferId, core::sender::SendResult result) {
        core::protocol::message::Offer offer = sessionOffer();
        offer.transferId = transferId;
        return shared::app::EndedTransfer::sentTo(SESSION_PEER_NAME, offer, std::move(result));
    };
    struct Case {
        const char* name;
        std::vector<SharedArgument> arguments;
        std::vector<core::sender::SendResult> ends;
        std::vector<std::string> stages;  // after each end
    };
    using namespace core::sender::send_result;
    const std::string declined =
        "Failed(Not sent to Peer Desk: " + *ui::sendResultText(Declined{core::protocol::message::DeclineReason::Busy}) +
        ")";
    // What arrived is said beside what did not.
    const std::string declinedFileArrived =
        "Failed(Not sent to Peer Desk: " + *ui::sendResultText(Declined{core::protocol::message::DeclineReason::Busy}) +
        "\n" + ShareSession::ARRIVED + "1 of 1 file)";
    const Case cases[] = {
        {"text and file",
         {shared_argument::GivenText{"hi"}, shared_argument::PathOrUri{"report.txt"}},
         {Completed{}, Completed{}},
         {"Sending(to=Peer Desk)", "Sent(to=Peer Desk)"}},
        {"the text fails, the file arrives",
         {shared_argument::GivenText{"hi"}, shared_argument::PathOrUri{"report.txt"}},
         {Declined{core::protocol::message::DeclineReason::Busy}, Completed{}},
         {"Sending(to=Peer Desk)", declinedFileArrived}},
        {"one cancelled here",
         {shared_argument::GivenText{"hi"}, shared_argument::PathOrUri{"report.txt"}},
         {Completed{}, Cancelled{false}},
         {"Sending(to=Peer Desk)", "Choosing"}},
        {"file alone", {shared_argument::PathOrUri{"report.txt"}}, {Completed{}}, {"Sent(to=Peer Desk)"}},
        {"texts alone",
         {shared_argument::GivenText{"a"}, shared_argument::GivenText{"b"}},
         {Declined{core::protocol::message::DeclineReason::Busy}},
         {declined}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeSession(c.arguments);
        ASSERT_NO_FATAL_FAILURE(startChoosing());
        session->send(session->model()->nearby().front());
        ASSERT_TRUE(qtReaches([&] { return session->sends().size() == c.ends.size(); }))
            << "the model did not tell the transfers it started";
        const std::vector<core::protocol::message::TransferId> sends = session->sends();
        // The end of a transfer that is not the send's own changes nothing.
        session->transferEnded(ended(core::protocol::message::TransferId(std::string(32, 'f')), Completed{}), {});
        EXPECT_EQ(session->stage(), ShareStage(stage::Sending{SESSION_PEER_NAME}));
        std::vector<std::string> stages;
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            session->transferEnded(ended(sends[i], c.ends[i]), {});
            stages.push_back(toString(session->stage()));
        }
        EXPECT_EQ(stages, c.stages);
        session.reset();
    }
}

// A transfer that lost its connection is held unfinished by the receiver: Try Again offers it again as
// itself, and the receiver's answer says what it holds; only once it changed does it go anew, without
// what the receiver said it holds. Ends are told by hand to a session whose device does not answer.
TEST_F(ShareSessionTest, ATransferLeftUnfinishedGoesAgainAsItselfUnlessItsFilesChanged) {
    const std::vector<std::uint8_t> digest(32, 5);
    devices = {test::ShareTestDevice{SESSION_PEER_NAME, core::protocol::DeviceId::fromDigest(digest),
                                     test::shareFreeLoopbackPort()}};
    using namespace core::sender::send_result;
    struct Case {
        const char* name;
        /// What the receiver said it holds when the connection was lost.
        std::vector<bool> held;
        bool changeSecond;
        /// The files the second try's transfer offers.
        std::size_t offered;
        bool sameTransfer;
    };
    const Case cases[] = {
        {"unchanged", {false, false}, false, 2, true},
        {"unchanged, the first held", {true, false}, false, 2, true},
        {"changed", {false, false}, true, 2, false},
        {"changed, the first held", {true, false}, true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(root / "a.bin") << "first file";
        std::ofstream(root / "b.bin") << "second file";
        makeSession({shared_argument::PathOrUri{"a.bin"}, shared_argument::PathOrUri{"b.bin"}});
        ASSERT_NO_FATAL_FAILURE(startChoosing());
        session->send(session->model()->nearby().front());
        ASSERT_TRUE(qtReaches([&] { return session->sends().size() == 1 && !session->model()->transfers().empty(); }));
        const core::protocol::message::Offer offer = session->model()->transfers().front().offer();
        // Both files went whole; the receiver confirmed only what it said it holds.
        session->transferEnded(shared::app::EndedTransfer::sentTo(SESSION_PEER_NAME, offer, Interrupted{},
                                                                  core::sender::ItemsSent{{true, true}, {}, c.held}),
                               {});
        const auto* failed = std::get_if<stage::Failed>(&session->stage());
        ASSERT_NE(failed, nullptr) << toString(session->stage());
        EXPECT_EQ(failed->message.find(ShareSession::SENT_WHOLE), std::string::npos) << failed->message;
        EXPECT_EQ(failed->message.find(ShareSession::ARRIVED) != std::string::npos, c.held.front()) << failed->message;
        EXPECT_EQ(session->nextSend(),
                  (shared::desktop::SendChoice{
                      std::nullopt, {root / "a.bin", root / "b.bin"}, shared::desktop::SendResumption{offer, c.held}}));
        // The transfer that still runs here is stopped; its own end is not the send's any more.
        session->model()->transfers().front().cancel();
        ASSERT_TRUE(qtReaches([&] { return session->model()->transfers().empty(); }));
        // Its end, which bears the id the next try reuses, reaches the session before that try starts.
        test::runQtFor(500);
        if (c.changeSecond) std::ofstream(root / "b.bin") << "the second file, longer now";

        session->tryAgain();
        session->send(session->model()->nearby().front());
        ASSERT_TRUE(qtReaches([&] { return session->sends().size() == 1 && !session->model()->transfers().empty(); }))
            << toString(session->stage());
        const core::protocol::message::Offer again = session->model()->transfers().front().offer();
        EXPECT_EQ(again.transferId == offer.transferId, c.sameTransfer);
        EXPECT_EQ(again.items.size(), c.offered);
        // The receiver now holds every file: the send is done.
        const std::vector<bool> all(again.items.size(), true);
        session->transferEnded(shared::app::EndedTransfer::sentTo(SESSION_PEER_NAME, again, MayHaveBeenDelivered{},
                                                                  core::sender::ItemsSent{all, {}, all}),
                               {});
        EXPECT_EQ(session->stage(), ShareStage(stage::Sent{SESSION_PEER_NAME})) << toString(session->stage());
        EXPECT_EQ(ShareProgram::statusOf(*session), ShareProgram::SENT);
        session->model()->transfers().front().cancel();
        session.reset();
    }
}

/// The names in `folder` that are not hidden, in order.
std::vector<std::string> sessionReceived(const fs::path& folder) {
    std::vector<std::string> received;
    if (!fs::exists(folder)) return received;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.front() != '.') received.push_back(name);
    }
    std::sort(received.begin(), received.end());
    return received;
}

std::size_t sessionCount(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A transfer the receiver keeps unfinished stays the one to continue until the receiver answers it:
// tries that do not reach it, or that it is too busy to take, leave it so. Ends told by hand.
TEST_F(ShareSessionTest, AnUnfinishedTransferOutlastsTriesTheReceiverNeverTookUp) {
    const std::vector<std::uint8_t> digest(32, 6);
    devices = {test::ShareTestDevice{SESSION_PEER_NAME, core::protocol::DeviceId::fromDigest(digest),
                                     test::shareFreeLoopbackPort()}};
    using namespace core::sender::send_result;
    std::ofstream(root / "first.bin") << "first file";
    std::ofstream(root / "second.bin") << "second file";
    makeSession({shared_argument::PathOrUri{"first.bin"}, shared_argument::PathOrUri{"second.bin"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    const auto tryOnce = [&](const core::sender::SendResult& result, const std::vector<bool>& held) {
        session->send(session->model()->nearby().front());
        EXPECT_TRUE(qtReaches([&] { return session->sends().size() == 1 && !session->model()->transfers().empty(); }))
            << toString(session->stage());
        const core::protocol::message::Offer offer = session->model()->transfers().front().offer();
        session->transferEnded(shared::app::EndedTransfer::sentTo(SESSION_PEER_NAME, offer, result,
                                                                  core::sender::ItemsSent{held, {}, held}),
                               {});
        session->model()->transfers().front().cancel();
        EXPECT_TRUE(qtReaches([&] { return session->model()->transfers().empty(); }));
        test::runQtFor(300);
        return offer;
    };
    // The receiver holds the first file when the connection is lost.
    const core::protocol::message::Offer lost = tryOnce(Interrupted{}, {true, false});
    const shared::desktop::SendChoice resumed{
        std::nullopt, {root / "first.bin", root / "second.bin"}, shared::desktop::SendResumption{lost, {true, false}}};
    ASSERT_EQ(session->nextSend(), resumed);
    for (const core::sender::SendResult& notTaken :
         {core::sender::SendResult(CouldNotReach{}),
          core::sender::SendResult(Declined{core::protocol::message::DeclineReason::Busy})}) {
        SCOPED_TRACE(core::sender::toString(notTaken));
        session->tryAgain();
        const core::protocol::message::Offer offered = tryOnce(notTaken, {false, false});
        EXPECT_EQ(offered.transferId, lost.transferId) << "offered as the same transfer";
        ASSERT_TRUE(std::holds_alternative<stage::Failed>(session->stage())) << toString(session->stage());
        EXPECT_EQ(session->nextSend(), resumed) << "what the receiver holds is continued, not sent anew";
    }
    session->tryAgain();
    const core::protocol::message::Offer last = tryOnce(Completed{}, {true, true});
    EXPECT_EQ(last.transferId, lost.transferId);
    EXPECT_EQ(session->stage(), ShareStage(stage::Sent{SESSION_PEER_NAME})) << toString(session->stage());
}

// A file of this side's that cannot be read is said in the same words whether the transfer found it
// while it ran or the next try found it before it started. Ends told by hand.
TEST_F(ShareSessionTest, AFileThatCannotBeReadIsSaidAlikeEveryTime) {
    const std::vector<std::uint8_t> digest(32, 7);
    devices = {test::ShareTestDevice{SESSION_PEER_NAME, core::protocol::DeviceId::fromDigest(digest),
                                     test::shareFreeLoopbackPort()}};
    std::ofstream(root / "small.bin") << "small";
    makeSession({shared_argument::PathOrUri{"small.bin"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    session->send(session->model()->nearby().front());
    ASSERT_TRUE(qtReaches([&] { return session->sends().size() == 1 && !session->model()->transfers().empty(); }));
    const core::protocol::message::Offer offer = session->model()->transfers().front().offer();
    session->transferEnded(
        shared::app::EndedTransfer::sentTo(
            SESSION_PEER_NAME, offer,
            core::sender::send_result::Failed{core::protocol::message::ErrorCode::SourceChanged, false},
            core::sender::ItemsSent{
                {false}, core::sender::SourceTrouble{0, core::sender::SourceException::Kind::Unreadable}, {false}}),
        {});
    const auto* first = std::get_if<stage::Failed>(&session->stage());
    ASSERT_NE(first, nullptr) << toString(session->stage());
    const std::string firstMessage = first->message;
    EXPECT_EQ(firstMessage,
              std::string(ui::NOT_SENT_TO) + SESSION_PEER_NAME + ": \u201Csmall.bin\u201D could not be read");
    session->model()->transfers().front().cancel();
    ASSERT_TRUE(qtReaches([&] { return session->model()->transfers().empty(); }));
    test::runQtFor(300);

    fs::remove(root / "small.bin");
    session->tryAgain();
    session->send(session->model()->nearby().front());
    ASSERT_TRUE(qtReaches([&] { return std::holds_alternative<stage::Failed>(session->stage()); }))
        << toString(session->stage());
    EXPECT_EQ(std::get<stage::Failed>(session->stage()).message, firstMessage);
}

// What one device holds says nothing of another: Try Again to another device carries the whole
// choice, and "Sent" names a device only once that device holds all of it.
TEST_F(ShareSessionTest, TryAgainToAnotherDeviceSendsItEverything) {
    // The first device takes the text, then cancels the file's transfer 4 KiB in.
    startPeer("yes", {"--cancel-at", "4096"});
    if (IsSkipped() || HasFatalFailure()) return;
    std::unique_ptr<PeerTestProcess> other;
    ASSERT_NO_FATAL_FAILURE(startReceiver(other, "Other Desk", "-other", "yes"));
    test::shareSparseFile(root / "big.bin", 1024 * 1024);
    makeSession({shared_argument::GivenText{"see attached"}, shared_argument::PathOrUri{"big.bin"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
    const auto* failed = std::get_if<stage::Failed>(&session->stage());
    ASSERT_NE(failed, nullptr) << toString(session->stage());
    EXPECT_NE(failed->message.find(std::string(ShareSession::ARRIVED) + ShareSession::THE_TEXT), std::string::npos)
        << failed->message;
    EXPECT_EQ(session->nextSend(), (shared::desktop::SendChoice{std::nullopt, {root / "big.bin"}}));
    EXPECT_EQ(session->nextNote(), ShareSession::OTHER_DEVICE_GETS_ALL);

    session->tryAgain();
    // The first device has told its own name by now; the other is still listed as found.
    ASSERT_NO_FATAL_FAILURE(sendAndAnswer("Other Desk"));
    const auto* sent = std::get_if<stage::Sent>(&session->stage());
    ASSERT_NE(sent, nullptr) << toString(session->stage());
    EXPECT_TRUE(sent->note.empty()) << sent->note;
    EXPECT_EQ(ShareProgram::statusOf(*session), ShareProgram::SENT);
    for (int transfer = 0; transfer < 2; ++transfer) ASSERT_TRUE(other->waitFor("ended").has_value()) << other->told();
    EXPECT_EQ(sessionCount(other->told(), "\"event\":\"text\""), 1u) << other->told();
    EXPECT_EQ(sessionReceived(root / "inbox-other"), std::vector<std::string>{"big.bin"}) << other->told();
    EXPECT_EQ(fs::file_size(root / "inbox-other/big.bin"), 1024u * 1024u);
}

/// More files than one offer carries, each with a content of its own, as the session's arguments.
std::vector<SharedArgument> manySessionFiles(const fs::path& root, std::size_t count) {
    fs::create_directories(root / "many");
    std::vector<SharedArgument> arguments;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "many/f" + std::to_string(i) + ".txt";
        std::ofstream(root / name) << "file " << i;
        arguments.emplace_back(shared_argument::PathOrUri{name});
    }
    return arguments;
}

TEST_F(ShareSessionTest, ManyFilesGoInConsecutivePartsAfterOneQuestionAndAllArrive) {
    startPeer("yes");
    if (IsSkipped() || HasFatalFailure()) return;
    constexpr std::size_t COUNT = 1001;  // two full parts and one of a single file
    makeSession(manySessionFiles(root.path(), COUNT));
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    session->send(session->model()->nearby().front());
    // A question stays listed until the core has its answer: counted by id.
    std::set<std::uint64_t> questions;
    std::size_t mostAtOnce = 0;
    ASSERT_TRUE(qtReaches(
        [&] {
            if (!session->model()->confirmations().empty()) {
                questions.insert(session->model()->confirmations().front().id);
                session->model()->answer(session->model()->confirmations().front(), true);
            }
            mostAtOnce = std::max(mostAtOnce, session->model()->transfers().size());
            return !std::holds_alternative<stage::Sending>(session->stage());
        },
        60'000))
        << "the send did not end: " << peer->told();
    ASSERT_EQ(session->stage(), ShareStage(stage::Sent{SESSION_PEER_NAME})) << toString(session->stage());
    EXPECT_EQ(questions.size(), 1u) << "one question for the device, not one per part";
    EXPECT_EQ(mostAtOnce, 1u) << "the parts go one after the other";
    EXPECT_EQ(session->arrivedBytes(), session->fileBytes());
    for (std::size_t i = 0; i < COUNT; ++i) {
        ASSERT_EQ(sessionContentsOf(root / ("inbox/f" + std::to_string(i) + ".txt")), "file " + std::to_string(i))
            << "file " << i;
    }
}

TEST_F(ShareSessionTest, APartThatDoesNotArriveEndsTheSendAndNoLaterPartIsOffered) {
    startPeer("no");
    if (IsSkipped() || HasFatalFailure()) return;
    makeSession(manySessionFiles(root.path(), 501));
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
    const auto* failed = std::get_if<stage::Failed>(&session->stage());
    ASSERT_NE(failed, nullptr) << toString(session->stage());
    EXPECT_EQ(failed->message.rfind(std::string("Not sent to ") + SESSION_PEER_NAME + ": ", 0), 0u) << failed->message;
    test::runQtFor(500);
    EXPECT_TRUE(session->model()->transfers().empty()) << "the second part was sent after the first was declined";
    EXPECT_FALSE(fs::exists(root / "inbox/f500.txt"));
}

TEST_F(ShareSessionTest, APartThatFailsIsToldBesideWhatArrivedAndTryAgainSendsOnlyWhatDidNot) {
    // The receiver cancels every transfer once 4 KiB of it arrived: the text comes whole, the file
    // never does.
    startPeer("yes", {"--cancel-at", "4096"});
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(root / "big.bin").close();
    fs::resize_file(root / "big.bin", 64 * 1024 * 1024);
    makeSession({shared_argument::GivenText{"see attached"}, shared_argument::PathOrUri{"big.bin"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
    const auto* failed = std::get_if<stage::Failed>(&session->stage());
    ASSERT_NE(failed, nullptr) << toString(session->stage());
    EXPECT_EQ(failed->message.rfind(std::string(ui::NOT_SENT_TO) + SESSION_PEER_NAME + ": ", 0), 0u) << failed->message;
    EXPECT_NE(failed->message.find(std::string("\n") + ShareSession::ARRIVED + ShareSession::THE_TEXT),
              std::string::npos)
        << failed->message;
    EXPECT_TRUE(session->sends().empty()) << "no part runs on untracked";
    EXPECT_EQ(session->nextSend(), (shared::desktop::SendChoice{std::nullopt, {root / "big.bin"}}));

    // Try Again sends the file alone: the text, which arrived, is not sent a second time. The window
    // sums up the same thing before, during and after that try.
    session->tryAgain();
    ASSERT_EQ(session->stage(), ShareStage(stage::Choosing{}));
    const auto summedUp = [&] { return std::make_pair(session->nextItems().files, session->nextItems().texts); };
    const auto before = summedUp();
    EXPECT_EQ(before, std::make_pair(std::vector<std::string>{root / "big.bin"}, std::vector<std::string>{}));
    session->send(session->model()->nearby().front());
    EXPECT_EQ(summedUp(), before) << toString(session->stage());
    ASSERT_TRUE(qtReaches([&] {
        if (!session->model()->confirmations().empty()) {
            session->model()->answer(session->model()->confirmations().front(), true);
        }
        return !std::holds_alternative<stage::Sending>(session->stage());
    })) << peer->told();
    EXPECT_TRUE(std::holds_alternative<stage::Failed>(session->stage())) << toString(session->stage());
    // The receiver's account: three transfers ended, the text, the file, and the file again.
    for (int transfer = 0; transfer < 3; ++transfer) ASSERT_TRUE(peer->waitFor("ended").has_value()) << peer->told();
    const std::string told = peer->told();
    std::size_t texts = 0;
    for (std::size_t at = told.find("\"event\":\"text\""); at != std::string::npos;
         at = told.find("\"event\":\"text\"", at + 1)) {
        ++texts;
    }
    EXPECT_EQ(texts, 1u) << told;
    EXPECT_EQ(session->nextSend(), (shared::desktop::SendChoice{std::nullopt, {root / "big.bin"}}));
    EXPECT_EQ(summedUp(), before);
}

TEST_F(ShareSessionTest, AFileSentWholeBeforeALaterOneFailedIsToldAsSentAndTryAgainLeavesItOnce) {
    // The receiver holds the files' transfer 1 MiB into its second file, and the test shortens that
    // file meanwhile: the first went whole, the second fails as changed.
    constexpr std::uintmax_t SIZE = 64 * 1024 * 1024;
    startPeer("yes", {"--hold-at", std::to_string(SIZE + 1024 * 1024), "--hold-for", "3"});
    if (IsSkipped() || HasFatalFailure()) return;
    test::shareSparseFile(root / "big.bin", SIZE);
    test::shareSparseFile(root / "small.bin", SIZE);
    makeSession({shared_argument::GivenText{"see attached"}, shared_argument::PathOrUri{"big.bin"},
                 shared_argument::PathOrUri{"small.bin"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    session->send(session->model()->nearby().front());
    ASSERT_TRUE(qtReaches([&] {
        if (!session->model()->confirmations().empty()) {
            session->model()->answer(session->model()->confirmations().front(), true);
        }
        // Each part asks on its own: the files' question may come only once the text has arrived,
        // so the questions are answered until the files' part itself is under way.
        return std::any_of(
            session->model()->transfers().begin(), session->model()->transfers().end(), [](const auto& transfer) {
                return transfer.offer().items.size() == 2 &&
                       !std::holds_alternative<shared::app::active_status::Connecting>(transfer.status());
            });
    })) << peer->told();
    ASSERT_TRUE(peer->waitFor("hold").has_value()) << peer->told();
    fs::resize_file(root / "small.bin", 1024 * 1024);
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Sending>(session->stage()); })) << peer->told();

    const auto* failed = std::get_if<stage::Failed>(&session->stage());
    ASSERT_NE(failed, nullptr) << toString(session->stage());
    const std::string expected = std::string(ui::NOT_SENT_TO) + SESSION_PEER_NAME +
                                 ": \u201Csmall.bin\u201D changed while it was being sent\n" + ShareSession::ARRIVED +
                                 ShareSession::THE_TEXT + "\n" + ShareSession::SENT_WHOLE + "\u201Cbig.bin\u201D";
    EXPECT_EQ(failed->message, expected);
    // The receiver refuses a failed transfer offered again, so only what did not go whole is sent anew.
    EXPECT_EQ(session->nextSend(), (shared::desktop::SendChoice{std::nullopt, {root / "small.bin"}, std::nullopt}));

    session->tryAgain();
    ASSERT_EQ(session->stage(), ShareStage(stage::Choosing{}));
    session->send(session->model()->nearby().front());
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Sending>(session->stage()); })) << peer->told();
    // big.bin is with the receiver only by this side's account: that doubt stays, in the same words.
    const auto* sent = std::get_if<stage::Sent>(&session->stage());
    ASSERT_NE(sent, nullptr) << toString(session->stage());
    EXPECT_EQ(sent->note, std::string(ShareSession::SENT_WHOLE) + "\u201Cbig.bin\u201D");
    // The files' transfer and the second try's; the text's ended before the hold.
    for (int transfer = 0; transfer < 2; ++transfer) ASSERT_TRUE(peer->waitFor("ended").has_value()) << peer->told();
    std::vector<std::string> received;
    for (const auto& entry : fs::directory_iterator(root / "inbox")) {
        const std::string name = entry.path().filename();
        if (name.front() != '.') received.push_back(name);
    }
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"big.bin", "small.bin"})) << peer->told();
    EXPECT_EQ(fs::file_size(root / "inbox/big.bin"), SIZE);
}

// A receiver that ends the transfer with its own failure, or cancels it, throws away what it had not
// stored: a file merely written whole is not with it, and Try Again sends it until the receiver
// confirms it, so every file ends at the receiver exactly once.
TEST_F(ShareSessionTest, WhatTheReceiverThrewAwayWithItsOwnFailureIsSentAgainAndArrivesOnce) {
    for (const char* name : {"a.bin", "b.bin"}) std::ofstream(root / name) << std::string(20000, name[0]);
    struct Case {
        const char* name;
        std::vector<std::string> peerOptions;
        std::vector<SharedArgument> arguments;
        /// The files the receiver ends with; empty: Try Again is not asked (the peer would do the same).
        std::vector<std::string> received;
        /// The first file surely went whole before the receiver ended the transfer.
        bool firstWentWhole = true;
    };
    const Case cases[] = {
        {"one file, its flush fails", {"--fail-first-flush"}, {shared_argument::PathOrUri{"a.bin"}}, {"a.bin"}},
        {"two files, the first flush fails",
         {"--fail-first-flush"},
         {shared_argument::PathOrUri{"a.bin"}, shared_argument::PathOrUri{"b.bin"}},
         {"a.bin", "b.bin"}},
        {"a text with two files, the first flush fails",
         {"--fail-first-flush"},
         {shared_argument::GivenText{"see attached"}, shared_argument::PathOrUri{"a.bin"},
          shared_argument::PathOrUri{"b.bin"}},
         {"a.bin", "b.bin"}},
        {"the receiver cancels after the first file's last byte",
         {"--cancel-at", "20000"},
         {shared_argument::PathOrUri{"a.bin"}, shared_argument::PathOrUri{"b.bin"}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case between two devices that never met.
        peer.reset();
        for (const char* folder : {"peer", "inbox", "data"}) fs::remove_all(root / folder);
        fs::create_directories(root / "data");
        startPeer("yes", c.peerOptions);
        if (IsSkipped() || HasFatalFailure()) return;
        makeSession(c.arguments);
        ASSERT_NO_FATAL_FAILURE(startChoosing());
        ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
        const auto* failed = std::get_if<stage::Failed>(&session->stage());
        ASSERT_NE(failed, nullptr) << toString(session->stage());
        // What went whole is said to be in doubt, not sent: the receiver may have stored it before it
        // ended the transfer, and Try Again sends it again all the same.
        if (c.firstWentWhole) {
            EXPECT_NE(failed->message.find(std::string(ShareSession::SENT_WHOLE) + "\u201Ca.bin\u201D"),
                      std::string::npos)
                << failed->message;
        }
        const bool text = std::holds_alternative<shared_argument::GivenText>(c.arguments.front());
        std::vector<std::string> files;
        for (const auto& argument : c.arguments) {
            if (const auto* path = std::get_if<shared_argument::PathOrUri>(&argument))
                files.push_back(root / path->value);
        }
        EXPECT_EQ(session->nextSend(), (shared::desktop::SendChoice{std::nullopt, files})) << failed->message;
        EXPECT_EQ(ShareProgram::statusOf(*session), ShareProgram::NOT_SENT);
        if (c.received.empty()) {
            session.reset();
            continue;
        }
        session->tryAgain();
        ASSERT_EQ(session->stage(), ShareStage(stage::Choosing{}));
        ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
        EXPECT_TRUE(std::holds_alternative<stage::Sent>(session->stage())) << toString(session->stage());
        EXPECT_EQ(ShareProgram::statusOf(*session), ShareProgram::SENT);
        // The receiver's account: each transfer of both tries ended.
        for (int transfer = 0; transfer < (text ? 3 : 2); ++transfer) {
            ASSERT_TRUE(peer->waitFor("ended").has_value()) << peer->told();
        }
        EXPECT_EQ(sessionReceived(root / "inbox"), c.received) << peer->told();
        for (const auto& received : c.received) {
            EXPECT_EQ(sessionContentsOf(root / ("inbox/" + received)), std::string(20000, received[0])) << received;
        }
        EXPECT_EQ(sessionCount(peer->told(), "\"event\":\"text\""), text ? 1u : 0u) << peer->told();
        session.reset();
    }
}

TEST_F(ShareSessionTest, CloseDuringTheDelayAfterASendFinishesOnceAndALateEndChangesNothing) {
    startPeer("yes");
    if (IsSkipped() || HasFatalFailure()) return;
    makeSession({shared_argument::GivenText{"hello"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
    ASSERT_EQ(session->stage(), ShareStage(stage::Sent{SESSION_PEER_NAME})) << toString(session->stage());
    EXPECT_EQ(ShareProgram::statusOf(*session), ShareProgram::SENT);
    session->close();
    session->close();
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
    const ShareStage before = session->stage();
    session->transferEnded(
        shared::app::EndedTransfer::sentTo("Elsewhere", sessionOffer(), core::sender::send_result::Completed{}), {});
    EXPECT_EQ(session->stage(), before) << "an end after close is ignored";
    test::runQtFor(1500);
    EXPECT_EQ(finishes, 1) << "the delayed close after the send does nothing once closed";
}

TEST_F(ShareSessionTest, ADeclineFailsWithTheReasonAndTryAgainListsTheDevicesAgain) {
    startPeer("no");
    if (IsSkipped() || HasFatalFailure()) return;
    makeSession({shared_argument::GivenText{"hello"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    ASSERT_NO_FATAL_FAILURE(sendAndAnswer());
    const auto* failed = std::get_if<stage::Failed>(&session->stage());
    ASSERT_NE(failed, nullptr) << toString(session->stage());
    EXPECT_EQ(failed->message.rfind(std::string("Not sent to ") + SESSION_PEER_NAME + ": ", 0), 0u) << failed->message;
    EXPECT_GT(failed->message.size(), std::string("Not sent to Peer Desk: ").size()) << failed->message;
    EXPECT_EQ(ShareProgram::statusOf(*session), ShareProgram::NOT_SENT);

    session->send(session->model()->nearby().front());
    EXPECT_TRUE(std::holds_alternative<stage::Failed>(session->stage())) << "a send only starts from the list";
    session->tryAgain();
    EXPECT_EQ(session->stage(), ShareStage(stage::Choosing{}));
    session->tryAgain();
    EXPECT_EQ(session->stage(), ShareStage(stage::Choosing{}));
    session->close();
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
    test::runQtFor(200);
    EXPECT_EQ(finishes, 1);
}

TEST_F(ShareSessionTest, CancellingTheSendHereGoesBackToTheDeviceList) {
    startPeer("yes", {"--hold-at", "1", "--hold-for", "60"});
    if (IsSkipped() || HasFatalFailure()) return;
    // Large enough that the peer's hold comes before its end.
    test::shareSparseFile(root / "big.bin", 2'000'000'000);
    makeSession({shared_argument::PathOrUri{"big.bin"}});
    ASSERT_NO_FATAL_FAILURE(startChoosing());
    session->send(session->model()->nearby().front());
    ASSERT_TRUE(qtReaches([&] {
        if (!session->model()->confirmations().empty()) {
            session->model()->answer(session->model()->confirmations().front(), true);
        }
        return !session->model()->transfers().empty() &&
               !std::holds_alternative<shared::app::active_status::Connecting>(
                   session->model()->transfers().front().status());
    })) << peer->told();
    session->model()->transfers().front().cancel();
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Sending>(session->stage()); }));
    EXPECT_EQ(session->stage(), ShareStage(stage::Choosing{})) << toString(session->stage());
}

// The application was opened and stopped there: opening it once more is not what helps.
TEST_F(ShareSessionTest, WithoutTheApplicationsMarkAKeyThatIsNoKeyIsSaidInsteadOfOpenFirst) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& key) { fs::create_directories(key); }},
        {"a FIFO", [](const fs::path& key) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path key = root / "data/identity.key";
        fs::remove_all(key);
        fs::create_directories(root / "data");
        c.put(key);
        makeSession({shared_argument::GivenText{"hello"}}, false);
        session->start();
        EXPECT_EQ(session->stage(), ShareStage(stage::NoIdentity{key.string() + std::string(ShareSession::NOT_A_KEY)}))
            << toString(session->stage());
        EXPECT_EQ(session->model(), nullptr);
        session->close();
        ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
        fs::remove_all(key);
    }
}

TEST_F(ShareSessionTest, WithoutTheApplicationsMarkNoCoreStartsAndCloseStillFinishesOnce) {
    const auto application = listenAsApplication();
    makeSession({shared_argument::GivenText{"hello"}}, false);
    session->start();
    EXPECT_EQ(session->stage(), ShareStage(stage::AppNotSetUp{}));
    EXPECT_EQ(session->model(), nullptr);
    EXPECT_EQ(loads, 0);
    EXPECT_FALSE(fs::exists(root / "data/records"));
    session->close();
    session->close();
    ASSERT_TRUE(qtReaches([&] { return finishes > 0 && recordsTold > 0; }));
    test::runQtFor(200);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(recordsTold, 1);
}

TEST_F(ShareSessionTest, NothingUsableGivenIsNothingToSendAndAnUnreadableIdentityIsNoIdentity) {
    makeSession({shared_argument::PathOrUri{"missing.txt"}, shared_argument::GivenText{""}});
    session->start();
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Loading>(session->stage()); }));
    EXPECT_EQ(session->stage(), ShareStage(stage::NothingToSend{})) << toString(session->stage());
    EXPECT_EQ(session->unreadable(), 2);
    session.reset();

    fs::remove(root / "data/identity.key");
    fs::create_directory(root / "data/identity.key");
    makeSession({shared_argument::GivenText{"hello"}});
    session->start();
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Loading>(session->stage()); }));
    EXPECT_EQ(session->stage(), ShareStage(stage::NoIdentity{})) << toString(session->stage());
    EXPECT_NE(session->model(), nullptr);
    EXPECT_EQ(loads, 2) << "the items are looked at even without an identity";
    session->close();
    EXPECT_TRUE(qtReaches([&] { return finishes > 0; })) << "closing without an identity ends";
}

TEST_F(ShareSessionTest, CloseWhileStartingStopsTheStartAtItsNextStep) {
    makeSession({shared_argument::GivenText{"hello"}});
    session->start();
    ASSERT_NE(session->model(), nullptr);
    session->close();
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
    test::runQtFor(300);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(loads, 0) << "nothing is looked at once closing began";
    EXPECT_EQ(session->stage(), ShareStage(stage::Loading{}));
}

TEST_F(ShareSessionTest, ASlowFileSystemOrApplicationIsAwaitedWhileTheWindowTurns) {
    struct Case {
        const char* name;
        /// Starts what takes a second and tells when it has ended.
        std::function<std::function<bool()>()> begin;
    };
    const Case cases[] = {
        {"looking at the items",
         [this]() -> std::function<bool()> {
             lookDelay = std::chrono::seconds(1);
             makeSession({shared_argument::PathOrUri{"report.txt"}});
             session->start();
             return [this] { return !std::holds_alternative<stage::Loading>(session->stage()); };
         }},
        {"telling the application",
         [this]() -> std::function<bool()> {
             auto application = std::make_shared<SessionFullSocket>(root / "runtime/tarnwick/tarnwick.socket");
             if (!application->full()) return nullptr;
             makeSession({shared_argument::GivenText{"hello"}}, false);
             session->start();
             session->close();
             return [this, application] { return finishes > 0; };
         }},
    };
    fs::create_directories(root / "runtime/tarnwick");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::QtLoopTurns turns;
        const std::function<bool()> ended = c.begin();
        ASSERT_TRUE(ended) << "the slow part could not be made";
        ASSERT_TRUE(qtReaches(ended));
        EXPECT_TRUE(turns.keptTurning());
        session.reset();
    }
    EXPECT_EQ(session, nullptr);
}

}  // namespace
}  // namespace twn::share
