/*
 * Runs two whole engines in one process over real loopback sockets and checks sending from end to
 * end. receiveFrom starts the receiving application, trusts the sender's identity with automatic
 * acceptance and notifications, and waits for its listening port; the sender then sends by
 * address. The tests check delivered bytes and texts, both histories, and the active and ended
 * transfer streams. They also check that a send-only engine writes its history and trust only into
 * the records folder it was given, leaving the application's documents unchanged.
 */
#include "FacadeFixture.hpp"

#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/EndedTransfer.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "support/MemoryItem.hpp"

namespace twn::shared::app::testing {
namespace {

namespace message = core::protocol::message;
namespace sender = core::sender;
namespace admission = core::admission;
using history::Direction;
using history::HistoryOutcome;

class FacadeLoopbackTest : public FacadeFixture {
protected:
    /// Starts the receiving application on `receiver`, knowing `sender` so well that its offers,
    /// notifications included, are taken without a question; gives the listening port.
    std::int32_t receiveFrom(Machine& receiver, Machine& sender) {
        // identityOf writes the sender's key file now, so the sender started later loads this same
        // identity and matches the receiver's trust entry.
        const auto identity = identityOf(sender);
        const auto& key = identity.publicKey().bytes();
        const auto id = identity.deviceId();
        auto& app = started(receiver);
        // Each trust call runs to its end in real time before the next starts; the results of the
        // three setting calls are dropped.
        loop.runInRealTime(app.trust().remember(id, std::vector<std::uint8_t>(key.begin(), key.end()), "Sender"));
        (void)loop.runInRealTime(app.trust().markVerified(id));
        (void)loop.runInRealTime(app.trust().setAcceptAutomatically(id, true));
        (void)loop.runInRealTime(app.trust().setShowNotifications(id, true));
        std::int32_t port = 0;
        // Receiving starts asynchronously, so the port is read only once the state turns On; until
        // fails the test after its real-time guard if it never does.
        until(
            [&] {
                const auto state = app.receiving().value();
                const auto* on = std::get_if<receiving::On>(&state);
                if (on) port = on->port;
                return on != nullptr;
            },
            "listening");
        // The unknown receiver is confirmed by the user of the sending side.
        sender.confirmer->answerAtOnce = true;
        return port;
    }

    /// Waits until the send has ended and gives the text of its result.
    std::string endOf(const std::shared_ptr<OutgoingTransfer>& transfer) {
        // Polls the progress with until, so sockets and file threads work without virtual time
        // moving; the text has the form Ended(result=...).
        until([&] { return std::holds_alternative<sender::send_progress::Ended>(transfer->progress().value()); },
              "the send ended");
        return sender::toString(transfer->progress().value());
    }

    /// Collects every value of `stream` into `into`, in the fixture's scope.
    template <class T>
    static asio::awaitable<void> collect(core::async::Stream<T> stream, std::vector<T>* into) {
        // Ends only when next() yields nullopt, so an open stream keeps this loop running in the
        // scope until the fixture closes that scope.
        for (;;) {
            std::optional<T> value = co_await stream.next();
            if (!value) co_return;
            into->push_back(std::move(*value));
        }
    }

    [[nodiscard]] static std::optional<history::HistoryEntry> only(Tarnwick& app, Direction direction) {
        const auto entries = app.history().entries().value();
        // Yields nullopt unless there is exactly one entry and it has the given direction, so
        // until can wait for that single entry.
        if (entries.size() != 1 || entries[0].direction != direction) return std::nullopt;
        return entries[0];
    }
};

TEST_F(FacadeLoopbackTest, AFileATextAndANotificationArriveFromOneEngineAtAnother) {
    auto& receiver = machine("receiver");
    auto& sender = machine("sender");
    const auto port = receiveFrom(receiver, sender);
    auto& app = started(sender);

    // The received file is compared byte for byte against this pattern after delivery.
    const auto bytes = test::MemoryItem::pattern(300'000, 7);
    message::OfferItem fileItem{message::ItemKind::File, static_cast<std::int64_t>(bytes.size()), "report.pdf",
                                std::int64_t{1'600'000'000'000}, std::string("application/pdf")};
    message::NotificationPayload note{"Messages", "Ann", "See you at six", std::nullopt, 1'700'000'000'000};
    std::vector<std::vector<ActiveTransfer>> sending;
    std::vector<std::vector<ActiveTransfer>> receiving;
    std::vector<EndedTransfer> sent;
    std::vector<EndedTransfer> received;
    // The collectors are launched and settled before any send, so every list the streams emit
    // during the transfers is recorded.
    scope.launch(collect(app.activeTransfers(), &sending));
    scope.launch(collect(receiver.app->activeTransfers(), &receiving));
    scope.launch(collect(app.endedTransfers(), &sent));
    scope.launch(collect(receiver.app->endedTransfers(), &received));
    settle();
    const core::discovery::Endpoint address{"127.0.0.1", port};

    // One transfer each: a text or a notification travels alone.
    auto file =
        app.sendToAddress(address, {transfer::OutgoingContent{fileItem, std::make_shared<test::MemoryItem>(bytes)}});
    EXPECT_EQ(file->targetName(), "127.0.0.1");
    // Each send is awaited before the next starts, so the streams see the file first and the text
    // second.
    EXPECT_EQ(endOf(file), "Ended(result=Completed)");
    auto text = app.sendToAddress(address, {*textContent("Hello over loopback")});
    EXPECT_EQ(endOf(text), "Ended(result=Completed)");
    auto notification = app.sendToAddress(address, {*notificationContent(note)});
    EXPECT_EQ(endOf(notification), "Ended(result=Completed)");

    EXPECT_EQ(readFile(receiver.folder + "/received/report.pdf"), std::string(bytes.begin(), bytes.end()));
    const auto texts = receiver.delivery.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].sender, app.deviceId());
    EXPECT_EQ(texts[0].text, "Hello over loopback");
    const auto notifications = receiver.delivery.notifications();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].sender, app.deviceId());
    EXPECT_EQ(notifications[0].notification.appName, "Messages");
    EXPECT_EQ(notifications[0].notification.text, "See you at six");

    // Both histories list the file and the text; a notification leaves no entry.
    auto twoEntries = [](Tarnwick& engine, Direction direction) {
        // Both entries must be Completed and carry the given direction; which of them is the file
        // is not checked here.
        const auto entries = engine.history().entries().value();
        return entries.size() == 2 && entries[0].direction == direction && entries[1].direction == direction &&
               entries[0].outcome == HistoryOutcome::Completed && entries[1].outcome == HistoryOutcome::Completed;
    };
    until([&] { return twoEntries(*receiver.app, Direction::Received); }, "the receiver's history");
    // No rename took place, so the receiver names the sender by its default name, Box followed by
    // the machine name.
    EXPECT_EQ(receiver.app->history().entries().value()[0].deviceName, "Box sender");
    until([&] { return twoEntries(app, Direction::Sent); }, "the sender's history");
    EXPECT_EQ(app.history().entries().value()[0].device, receiver.app->deviceId());
    // The sending user confirmed the unknown receiver through answerAtOnce; that confirmation is
    // stored, and only one question was asked across three sends.
    EXPECT_TRUE(app.trust().isConfirmedForSending(receiver.app->deviceId()));
    EXPECT_EQ(sender.confirmer->asked.size(), 1u);

    // The views: each side listed the file while it ran, then told each end once, notification aside.
    until([&] { return sent.size() == 2 && received.size() == 2; }, "both ends told");
    // Settling lets any late end reports land, so the size checks below would catch an extra one
    // for the notification.
    settle();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(received.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sender::toString(*sent[i].sent()), "Completed");
        EXPECT_EQ(admission::toString(*received[i].received()), "Completed");
        EXPECT_EQ(received[i].device(), app.deviceId());
    }
    // Index 0 is the file and index 1 the text, following the order of sending.
    EXPECT_EQ(sent[0].offer(), file->offer());
    EXPECT_EQ(received[1].offer().transferId, text->offer().transferId);
    // True when some emitted list held exactly this one transfer, which shows the file was listed
    // on its own while it ran.
    auto listed = [](const std::vector<std::vector<ActiveTransfer>>& lists, const std::string& id) {
        for (const auto& list : lists) {
            if (list.size() == 1 && list[0].id() == id) return true;
        }
        return false;
    };
    // An empty last list shows that every row was removed once its transfer ended.
    until([&] { return !sending.empty() && sending.back().empty(); }, "the sender's rows gone");
    until([&] { return !receiving.empty() && receiving.back().empty(); }, "the receiver's rows gone");
    const std::string fileId = file->offer().transferId.hex();
    EXPECT_TRUE(listed(sending, "out:" + fileId));
    // Row ids are out:<transfer id> on the sender and in:<sender device>:<transfer id> on the
    // receiver, both built from the same transfer id in hex.
    EXPECT_TRUE(listed(receiving, "in:" + app.deviceId().hex() + ":" + fileId));
    EXPECT_TRUE(app.outgoing().value().empty());
    EXPECT_TRUE(receiver.reports.empty());
    EXPECT_TRUE(sender.reports.empty());
}

TEST_F(FacadeLoopbackTest, ASendOnlyEngineWritesItsHistoryAndTrustOnlyIntoItsRecordsFolder) {
    auto& receiver = machine("receiver");
    auto& sender = machine("sender");
    const auto port = receiveFrom(receiver, sender);
    // A folder apart from documents, handed to the send-only engine as its own record store.
    const std::string records = sender.folder + "/records";
    // The application of the sending machine has run before and left its documents.
    {
        auto& before = started(sender);
        auto rename = [](settings::Settings s) {
            s.deviceName = "Laptop";
            return s;
        };
        loop.runInRealTime(before.settings().update(rename));
        // The machine named known only supplies an identity to trust; no engine is ever started
        // for it.
        const auto known = identityOf(machine("known"));
        const auto& key = known.publicKey().bytes();
        loop.runInRealTime(
            before.trust().remember(known.deviceId(), std::vector<std::uint8_t>(key.begin(), key.end()), "Known"));
    }
    // A snapshot of the trust document, compared after the send to show that the send-only engine
    // never wrote it.
    const auto documentsBefore = readFile(sender.folder + "/documents/trusted-devices.json");
    ASSERT_FALSE(documentsBefore.empty());

    auto result = startSender(sender, records);
    ASSERT_TRUE(sender.app) << toString(result);
    auto& app = *sender.app;
    // The renamed device name and the one trusted device come from the application's documents,
    // since the records folder starts empty.
    EXPECT_EQ(app.hello().name, "Laptop");
    EXPECT_EQ(app.trust().devices().value().size(), 1u);

    auto transfer = app.sendToAddress(core::discovery::Endpoint{"127.0.0.1", port}, {*textContent("from a share")});
    EXPECT_EQ(endOf(transfer), "Ended(result=Completed)");
    until([&] { return only(app, Direction::Sent).has_value(); }, "the sender's history");
    settle();

    EXPECT_NE(readFile(records + "/history.json").find(receiver.app->deviceId().hex()), std::string::npos);
    EXPECT_NE(readFile(records + "/trusted-devices.json").find(receiver.app->deviceId().hex()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(sender.folder + "/documents/history.json"));
    EXPECT_EQ(readFile(sender.folder + "/documents/trusted-devices.json"), documentsBefore);
    // Two devices: the one read from the documents plus the receiver confirmed during this send.
    EXPECT_EQ(app.trust().devices().value().size(), 2u);
    // The send-only role never starts receiving, so its state stays Off.
    EXPECT_TRUE(std::holds_alternative<receiving::Off>(app.receiving().value()));
    ASSERT_EQ(receiver.delivery.texts().size(), 1u);
    EXPECT_EQ(receiver.delivery.texts()[0].text, "from a share");
}

}  // namespace
}  // namespace twn::shared::app::testing
