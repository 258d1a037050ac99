/*
 * Covers the receive phase after an offer is accepted: items arriving as Item, data records and
 * ItemDone, resuming from held prefixes, pauses from either side, the no-progress deadline, and
 * how stores of committed items are grouped, ordered, failed and given up. Each test builds the
 * Receiver fixture, drives the scripted peer and the loop's clock, and then compares the outcome,
 * what was sent until the end, and the in-memory transfer's call log, store groups or stored list.
 * An async::Signal passed to gateStore keeps a given item's store pending until completed, so a
 * test can send more or end the conversation while that store waits.
 */
#include "ReceiverFixture.hpp"
#include "core/admission/InvalidContentException.hpp"
#include "core/admission/StorageException.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/receiver/ReceiverConversation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace twn::core::receiver {
namespace {

using namespace std::chrono_literals;
using message::HeldDone;
using message::HeldPartial;

/// Sends one whole item: Item, its bytes in records of at most `chunk`, ItemDone.
void sendItem(Receiver& r, std::int32_t index, std::int64_t offset, std::int64_t size, std::int64_t chunk = 4) {
    // Records start at `offset`, so a resumed item sends only size minus offset bytes: size 5 with
    // chunk 4 from 0 sends 4 then 1, and size 0 sends no record before ItemDone.
    r.peer.send(message::Item{index, offset});
    for (std::int64_t at = offset; at < size; at += chunk) {
        // std::min trims the last record to what remains of the item.
        r.peer.sendData(bytes(static_cast<std::size_t>(std::min(chunk, size - at))));
    }
    r.peer.send(message::ItemDone{index});
}

ReceiverState::Receiving receivingState(const Receiver& r) {
    // std::get throws std::bad_variant_access when the receiver is not in Receiving, which fails
    // the calling test.
    return std::get<ReceiverState::Receiving>(r.state());
}

TEST(ReceivePhase, ReceivesStoresAndCompletes) {
    Receiver r;
    // The middle item has size 0, so it is committed with no data at all.
    auto t = r.offerAndAccept(filesOffer({5, 0, 3}));
    EXPECT_EQ(r.peer.expect<message::Accept>(), message::Accept{});
    EXPECT_EQ(receivingState(r).receivedBytes, 0);
    sendItem(r, 0, 0, 5);
    EXPECT_EQ(receivingState(r).itemsCommitted, 1);
    EXPECT_EQ(receivingState(r).receivedBytes, 5);
    sendItem(r, 1, 0, 0);
    sendItem(r, 2, 0, 3);
    EXPECT_EQ(r.outcome(), "Completed");
    EXPECT_EQ(r.sentUntilEnd(), "Complete");
    // Item 0's two records of 4 and 1 bytes each log an append; item 1 logs begin and store with
    // no append.
    EXPECT_EQ(t->log(),
              "held pausedBySender(false) begin(0,0) append(0,4) append(0,1) store(0) begin(1,0) store(1) "
              "begin(2,0) append(2,3) store(2) end(Completed)");
    EXPECT_TRUE(t->breaches().empty());
    EXPECT_EQ(toString(r.state()), "Ended(outcome=Completed)");
}

// With every item held whole, Accept lists them and Complete follows at once, with no begin or
// store on the transfer.
TEST(ReceivePhase, AnOfferHeldWholeCompletesAtOnce) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({5, 7}), {HeldDone{0}, HeldDone{1}});
    EXPECT_EQ(r.outcome(), "Completed");
    EXPECT_EQ(r.sentUntilEnd(), "Accept(items=[HeldDone(index=0), HeldDone(index=1)]) Complete");
    EXPECT_EQ(t->log(), "held pausedBySender(false) end(Completed)");
}

// Item 0 of 10 bytes is held up to 4. Resuming at 4 keeps receivedBytes at 4, and starting over at
// 0 drops it to 0. Offset 3 is refused, so that case's third field is never read.
TEST(ReceivePhase, AResumedItemContinuesOrStartsOverAtZeroOnly) {
    struct Case {
        std::int64_t offset;
        std::string outcome;
        std::int64_t receivedAfterItem;
    };
    const Case cases[] = {
        {4, "Completed", 4}, {0, "Completed", 0}, {3, "Failed(code=InvalidMessage, byPeer=false)", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Receiver r;
        auto t = r.offerAndAccept(filesOffer({10}), {HeldPartial{0, 4, HASH}});
        const message::Accept expected{{HeldPartial{0, 4, HASH}}};
        EXPECT_EQ(r.peer.expect<message::Accept>(), expected);
        EXPECT_EQ(receivingState(r).receivedBytes, 4);
        r.peer.send(message::Item{0, c.offset});
        if (c.outcome == "Completed") {
            EXPECT_EQ(receivingState(r).receivedBytes, c.receivedAfterItem);
            // 10 minus the offset finishes the item: 6 bytes after resuming at 4, or 10 after
            // starting over.
            r.peer.sendData(bytes(static_cast<std::size_t>(10 - c.offset)));
            r.peer.send(message::ItemDone{0});
        }
        EXPECT_EQ(r.outcome(), c.outcome);
        EXPECT_TRUE(t->breaches().empty()) << t->breaches().front();
        if (c.outcome == "Completed") {
            EXPECT_EQ(t->heldOf(0), 10);
        }
    }
}

// A crash can leave every byte of an item in its partial before the item's end was handled, so the
// storage reports a prefix as long as the item: the sender resumes it at its size with no data.
// Only a prefix that is empty or longer than the item is our own storage's fault.
TEST(ReceivePhase, AHeldPrefixUpToTheWholeItemResumes) {
    const std::string refused = "Failed(code=InvalidMessage, byPeer=false)";
    const std::string ourFault = "Failed(code=Internal, byPeer=false)";
    struct Case {
        std::int64_t heldOffset;
        std::size_t dataAfterItem;
        std::string outcome;
        std::string log;
    };
    // Item 0 has size 5: held 4 needs one byte, held 5 needs none and begins at 5, and held 5 plus
    // a byte is refused. Held 6 and held 0 fail as Internal before any Accept, so the transfer
    // logs no begin.
    const Case cases[] = {
        {4, 1, "Completed",
         "held pausedBySender(false) begin(0,4) append(0,1) store(0) begin(1,0) append(1,3) store(1) end(Completed)"},
        {5, 0, "Completed",
         "held pausedBySender(false) begin(0,5) store(0) begin(1,0) append(1,3) store(1) end(Completed)"},
        // Nothing is left of an item begun at its size: a byte more is the sender's fault.
        {5, 1, refused, "held pausedBySender(false) begin(0,5) end(" + refused + ")"},
        {6, 0, ourFault, "held end(" + ourFault + ")"},
        {0, 0, ourFault, "held end(" + ourFault + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.heldOffset << ", data " << c.dataAfterItem);
        Receiver r;
        const message::HeldItem held = HeldPartial{0, c.heldOffset, HASH};
        auto t = r.offerAndAccept(filesOffer({5, 3}), {held});
        // Our own storage's fault ends before the Accept, so only the Error and the one reported
        // exception are checked.
        if (c.outcome == ourFault) {
            EXPECT_EQ(r.outcome(), c.outcome);
            EXPECT_EQ(r.sentUntilEnd(), "Error(code=Internal, detail=none)");
            EXPECT_EQ(r.unexpected.size(), 1U);
        } else {
            const message::Accept expected{{held}};
            EXPECT_EQ(r.peer.expect<message::Accept>(), expected);
            EXPECT_EQ(receivingState(r).receivedBytes, c.heldOffset);
            r.peer.send(message::Item{0, c.heldOffset});
            if (c.dataAfterItem > 0) r.peer.sendData(bytes(c.dataAfterItem));
            r.peer.send(message::ItemDone{0});
            if (c.outcome == "Completed") {
                EXPECT_EQ(receivingState(r).itemsCommitted, 1);
                // After item 0, receivedBytes equals its full size of 5, whatever the held prefix
                // was.
                EXPECT_EQ(receivingState(r).receivedBytes, 5);
                sendItem(r, 1, 0, 3);
            }
            EXPECT_EQ(r.outcome(), c.outcome);
            EXPECT_TRUE(r.unexpected.empty());
        }
        EXPECT_EQ(t->log(), c.log);
        EXPECT_TRUE(t->breaches().empty()) << t->breaches().front();
        EXPECT_EQ(t->mostOverSize(), 0);
        if (c.outcome == "Completed") {
            EXPECT_EQ(t->heldOf(0), 5);
        }
    }
}

// Our own Pause does not refuse data already on its way: the 6 bytes that arrive after it still
// count, and ItemDone then completes the item.
TEST(ReceivePhase, DataAfterOurOwnPauseIsTaken) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({6}), {}, true);
    (void)r.peer.expect<message::Accept>();
    r.peer.send(message::Item{0, 0});
    t->wishes().set(true);
    // idle lets the receiver act on the changed wish and send Pause before the data arrives.
    r.loop.idle();
    (void)r.peer.expect<message::Pause>();
    // Set against the sender-only hold further down, which reads {false, true}, the first flag
    // here is this side's hold.
    EXPECT_EQ(receivingState(r).paused, (session::Paused{true, false}));
    EXPECT_TRUE(r.session->pauseMark());
    r.peer.sendData(bytes(6));  // was on its way when our Pause left
    t->wishes().set(false);
    r.loop.idle();
    (void)r.peer.expect<message::Resume>();
    EXPECT_FALSE(r.session->pauseMark());
    r.peer.send(message::ItemDone{0});
    EXPECT_EQ(r.outcome(), "Completed");
    EXPECT_EQ(t->heldOf(0), 6);
}

// A local hold set before the offer arrives sends Pause while still deciding, and even 1000s of
// talk does not end it. The sender's own Pause is noted, and releasing the wish sends Resume, then
// Accept. Items begin only after the sender's Resume.
TEST(ReceivePhase, AHoldBeforeTheAnswerPausesThenResumesThenAccepts) {
    Receiver r;
    const auto offer = filesOffer({2});
    auto t = std::make_shared<test::MemoryInboundTransfer>(offer);
    t->followWishes();
    t->wishes().set(true);
    r.admission->answerNow(admission::Decision::Accept{t});
    r.peer.send(offer);
    (void)r.peer.expect<message::Pause>();
    r.keepTalkingFor(1000s);  // no deadline while held
    EXPECT_EQ(r.state(), ReceiverState(ReceiverState::Deciding{offer}));
    r.peer.send(message::Pause{});  // the sender may hold too
    t->wishes().set(false);
    r.loop.idle();
    (void)r.expect<message::Resume>();
    EXPECT_EQ(r.expect<message::Accept>(), message::Accept{});
    EXPECT_EQ(receivingState(r).paused, (session::Paused{false, true}));
    r.peer.send(message::Resume{});
    sendItem(r, 0, 0, 2);
    EXPECT_EQ(r.outcome(), "Completed");
    // The transfer hears pausedBySender while deciding and before held, then again after held, and
    // false on the sender's Resume.
    EXPECT_EQ(t->log(),
              "pausedBySender(false) pausedBySender(true) held pausedBySender(true) pausedBySender(false) begin(0,0) "
              "append(0,2) store(0) end(Completed)");
}

// A local cancel during a local hold before the answer sends Pause then Cancel, not Decline; the
// transfer ends Cancelled without ever logging held.
TEST(ReceivePhase, ALocalCancelWhileHeldBeforeTheAnswerSendsCancel) {
    Receiver r;
    const auto offer = filesOffer({2});
    auto t = std::make_shared<test::MemoryInboundTransfer>(offer);
    t->followWishes();
    t->wishes().set(true);
    r.admission->answerNow(admission::Decision::Accept{t});
    r.peer.send(offer);
    r.session->cancel();
    EXPECT_EQ(r.outcome(), "Cancelled(byPeer=false)");
    EXPECT_EQ(r.sentUntilEnd(), "Pause Cancel");
    EXPECT_EQ(t->log(), "pausedBySender(false) end(Cancelled(byPeer=false))");
}

// With no progress the run ends as ConnectionLost and sends nothing: after 120s for a fresh offer,
// and after 124s when 64 MiB of the 100 MiB item are already held, so that held prefix adds 4
// seconds here.
TEST(ReceivePhase, NoProgressEndsAsLostAfterTheReplyTimePlusTheHashingAllowance) {
    struct Case {
        const char* name;
        std::vector<message::HeldItem> held;
        async::Duration lasts;
    };
    const Case cases[] = {{"fresh", {}, 120s}, {"64 MiB held", {HeldPartial{0, 64 << 20, HASH}}, 124s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        auto t = r.offerAndAccept(filesOffer({100 << 20}), c.held);
        (void)r.peer.expect<message::Accept>();
        const auto acceptedAt = r.loop.clock.now();
        r.keepTalkingFor(c.lasts - 1s);  // pings do not count as progress
        EXPECT_FALSE(r.running.done());
        // The final second lands exactly on the limit, measured from the Accept.
        r.loop.advance(1s);
        EXPECT_EQ(r.outcome(), "ConnectionLost");
        EXPECT_EQ(r.loop.clock.now() - acceptedAt, c.lasts);
        EXPECT_EQ(r.sentUntilEnd(), "");
        EXPECT_EQ(t->log(), "held pausedBySender(false) end(ConnectionLost)");
    }
}

// The Item and the data record each restart the count: the last record comes after 200s, 119 more
// seconds leave the run going, and one more ends it.
TEST(ReceivePhase, PublishedChangesRestartTheNoProgressDeadline) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({10}));
    (void)r.peer.expect<message::Accept>();
    r.keepTalkingFor(100s);
    r.peer.send(message::Item{0, 0});
    r.keepTalkingFor(100s);
    r.peer.sendData(bytes(3));
    r.keepTalkingFor(119s);
    EXPECT_FALSE(r.running.done());
    r.loop.advance(1s);
    EXPECT_EQ(r.outcome(), "ConnectionLost");
}

// Item 1's store is gated and set to fail, while item 2 begins and takes 4 bytes. Once the gate
// opens, Error Storage is sent at once, and the transfer ends right after store(1), without
// appending the rest of item 2.
TEST(ReceivePhase, AStoreFailureIsAnsweredAtOnceAndTheTransferEndsAfterThatStore) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({3, 3, 8}));
    async::Signal gate;
    t->gateStore(1, gate);
    t->failStore(1, std::make_exception_ptr(admission::StorageException("disk full")));
    (void)r.peer.expect<message::Accept>();
    sendItem(r, 0, 0, 3);
    sendItem(r, 1, 0, 3);
    r.peer.send(message::Item{2, 0});
    r.peer.sendData(bytes(4));
    gate.complete();
    r.loop.idle();
    EXPECT_EQ(r.peer.expect<message::Error>(), (message::Error{message::ErrorCode::Storage, std::nullopt}));
    // These bytes and ItemDone come after our Error; the log shows no second append for item 2.
    r.peer.sendData(bytes(4));
    r.peer.send(message::ItemDone{2});
    EXPECT_EQ(r.outcome(), "Failed(code=Storage, byPeer=false)");
    EXPECT_EQ(t->log(),
              "held pausedBySender(false) begin(0,0) append(0,3) store(0) begin(1,0) append(1,3) store(1) "
              "begin(2,0) append(2,4) end(Failed(code=Storage, byPeer=false))");
    EXPECT_TRUE(t->breaches().empty());
}

// Item 0's store starts alone. Items 1 to 3, committed while it is gated, form the next group once
// it finishes, and item 4 waits for a third group behind the gate on item 2. Complete is sent only
// after every store is done.
TEST(ReceivePhase, ItemsCommittedWhileAStoreRunsAreStoredTogetherInOrderAndCompleteWaitsForAll) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({3, 3, 3, 3, 3}));
    async::Signal first;
    async::Signal middle;
    t->gateStore(0, first);
    t->gateStore(2, middle);
    (void)r.peer.expect<message::Accept>();
    for (std::int32_t i = 0; i < 4; ++i) sendItem(r, i, 0, 3);
    r.loop.idle();
    // A store on its own is never held back to wait for company.
    EXPECT_EQ(t->groups(), (std::vector<std::vector<std::int32_t>>{{0}}));

    first.complete();
    r.loop.idle();
    // The group under way no longer takes items: item 4 starts the next one.
    sendItem(r, 4, 0, 3);
    r.loop.idle();
    EXPECT_EQ(t->groups(), (std::vector<std::vector<std::int32_t>>{{0}, {1, 2, 3}}));
    EXPECT_FALSE(r.running.done());
    // No Complete goes out while group {1, 2, 3} still waits on item 2.
    r.peer.expectNothing();

    middle.complete();
    EXPECT_EQ(r.outcome(), "Completed");
    EXPECT_EQ(r.sentUntilEnd(), "Complete");
    EXPECT_EQ(t->groups(), (std::vector<std::vector<std::int32_t>>{{0}, {1, 2, 3}, {4}}));
    EXPECT_EQ(t->stored(), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(t->breaches().empty());
}

// Item 2 fails inside group {1, 2, 3}, so item 3 is never stored; item 4, sent after the Error, is
// never stored either.
TEST(ReceivePhase, AFailingItemInAGroupStopsTheItemsAfterItAndEveryLaterGroup) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({3, 3, 3, 3, 3}));
    async::Signal gate;
    t->gateStore(0, gate);
    t->failStore(2, std::make_exception_ptr(admission::StorageException("disk full")));
    (void)r.peer.expect<message::Accept>();
    for (std::int32_t i = 0; i < 4; ++i) sendItem(r, i, 0, 3);
    gate.complete();
    r.loop.idle();
    EXPECT_EQ(r.peer.expect<message::Error>(), (message::Error{message::ErrorCode::Storage, std::nullopt}));
    sendItem(r, 4, 0, 3);
    EXPECT_EQ(r.outcome(), "Failed(code=Storage, byPeer=false)");
    EXPECT_EQ(t->stored(), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(t->calls().back(), "end(Failed(code=Storage, byPeer=false))");
    EXPECT_TRUE(t->breaches().empty());
}

// Each way of ending the conversation is tried while item 0's store never answers. That store is
// given up, item 1's queued store never runs, and the transfer ends with the outcome. Only a text
// given up after the sender's Error is reported through unexpected.
TEST(ReceivePhase, AStoreStillWaitingWhenTheConversationEndsIsGivenUpBeforeTheTransferEnds) {
    struct Case {
        const char* name;
        std::function<void(Receiver&)> act;
        std::string outcome;
        /// Items the user interface takes (texts) rather than files; a give-up after the sender's
        /// Error is then told.
        bool texts = false;
    };
    const Case cases[] = {
        {"local cancel", [](Receiver& r) { r.session->cancel(); }, "Cancelled(byPeer=false)"},
        {"sender's Cancel", [](Receiver& r) { r.peer.send(message::Cancel{}); }, "Cancelled(byPeer=true)"},
        {"sender's Error, texts",
         [](Receiver& r) {
             r.peer.send(message::Error{message::ErrorCode::SourceChanged, "x"});
         },
         "Failed(code=SourceChanged, byPeer=true)", true},
        {"connection lost", [](Receiver& r) { r.peer.reset(); }, "ConnectionLost"},
        {"cancel from outside", [](Receiver& r) { r.running.cancel(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        // A text goes alone in its offer.
        message::Offer offer =
            filesOffer(c.texts ? std::initializer_list<std::int64_t>{3} : std::initializer_list<std::int64_t>{3, 3});
        if (c.texts) {
            offer.items.front().kind = message::ItemKind::Text;
            offer.items.front().name.reset();
        }
        auto t = r.offerAndAccept(offer);
        async::Signal gate;
        t->gateStore(0, gate);
        (void)r.peer.expect<message::Accept>();
        sendItem(r, 0, 0, 3);
        if (!c.texts) sendItem(r, 1, 0, 3);
        r.loop.idle();
        std::string received = "held pausedBySender(false) begin(0,0) append(0,3) store(0)";
        if (!c.texts) received += " begin(1,0) append(1,3)";
        EXPECT_EQ(t->log(), received);
        // The store never answers (a user interface that does not take its text): the ended
        // conversation gives it up instead of waiting for it (after a sender's Error, once the
        // while it lets stores of finished items run is over).
        c.act(r);
        r.loop.advance(30s);
        // 30s plus the allowance for stores after a sender failure is enough for every case to
        // end.
        r.loop.advance(ReceiverConversation::STORES_AFTER_SENDER_FAILURE);
        ASSERT_TRUE(r.running.done());
        // A cancel from outside yields no outcome, yet the transfer is still ended with
        // ConnectionLost.
        const std::string end = c.outcome.empty() ? "ConnectionLost" : c.outcome;
        // The store queued behind it is skipped.
        EXPECT_EQ(t->log(), received + " end(" + end + ")");
        EXPECT_TRUE(std::holds_alternative<ReceiverState::Ended>(r.state()) || c.outcome.empty());
        if (c.outcome.empty()) {
            EXPECT_TRUE(test::endedCancelled(r.running));
        } else {
            EXPECT_EQ(toString(r.running.result()), c.outcome);
        }
        EXPECT_EQ(r.unexpected.size(), c.texts ? 1u : 0u) << "a store given up after the sender's Error is told";
        EXPECT_TRUE(t->breaches().empty());
    }
}

// A sender that fails a later item has still sent the earlier ones whole: their stores finish before
// the transfer ends, so nothing that arrived is thrown away with the failure.
TEST(ReceivePhase, ItemsTheSenderFinishedBeforeItsErrorAreStoredBeforeTheTransferEnds) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({3, 3, 3}));
    async::Signal gate;
    t->gateStore(0, gate);
    (void)r.peer.expect<message::Accept>();
    sendItem(r, 0, 0, 3);
    sendItem(r, 1, 0, 3);
    r.loop.idle();
    r.peer.send(message::Error{message::ErrorCode::SourceChanged, "x"});
    // A file's store waits on the disk alone, however slow (a large file on a slow stick): the sender
    // counts it as kept and does not send it again.
    r.loop.advance(ReceiverConversation::STORES_AFTER_SENDER_FAILURE * 20);
    EXPECT_FALSE(r.running.done()) << "the store of a finished item is still waited for";
    gate.complete();
    r.loop.idle();
    ASSERT_TRUE(r.running.done());
    EXPECT_EQ(toString(r.running.result()), "Failed(code=SourceChanged, byPeer=true)");
    EXPECT_EQ(t->stored(), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(t->calls().back(), "end(Failed(code=SourceChanged, byPeer=true))");
    EXPECT_TRUE(t->breaches().empty());
}

// After the sender's Error every item it finished is its to count as kept: one that cannot be stored
// is told, and does not take the later ones with it.
TEST(ReceivePhase, AfterTheSendersErrorAFailedStoreIsToldAndTheNextStillStores) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({3, 3, 3}));
    async::Signal gate;
    t->gateStore(0, gate);
    // Item 0's gated store will fail only when released, which is after the sender's Error.
    t->failStore(0, std::make_exception_ptr(admission::StorageException("the disk is full")));
    (void)r.peer.expect<message::Accept>();
    sendItem(r, 0, 0, 3);
    sendItem(r, 1, 0, 3);
    r.loop.idle();
    r.peer.send(message::Error{message::ErrorCode::SourceChanged, "x"});
    r.loop.idle();
    gate.complete();
    r.loop.idle();
    ASSERT_TRUE(r.running.done());
    EXPECT_EQ(toString(r.running.result()), "Failed(code=SourceChanged, byPeer=true)");
    // Both stores were tried: the second was not skipped for the first's failure.
    EXPECT_EQ(t->stored(), (std::vector<std::int32_t>{0, 1}));
    ASSERT_EQ(r.unexpected.size(), 1u);
    try {
        std::rethrow_exception(r.unexpected.front());
    } catch (const std::exception& told) {
        EXPECT_NE(std::string(told.what()).find("the disk is full"), std::string::npos) << told.what();
    }
    EXPECT_TRUE(t->breaches().empty());
}

// Failures from a store or an append decide what is sent. StorageException sends Storage,
// InvalidContentException sends InvalidMessage, and ConnectionLostException sends nothing and ends
// as ConnectionLost. Anything else sends Internal and is reported once through unexpected.
TEST(ReceivePhase, FailuresOfTheTransferAreAnsweredByKind) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        bool inStore;
        std::string sent;
        std::string outcome;
        bool reported;
    };
    const Case cases[] = {
        {"store: storage", std::make_exception_ptr(admission::StorageException("x")), true,
         "Error(code=Storage, detail=none)", "Failed(code=Storage, byPeer=false)", false},
        {"store: content", std::make_exception_ptr(admission::InvalidContentException::notANotification()), true,
         "Error(code=InvalidMessage, detail=none)", "Failed(code=InvalidMessage, byPeer=false)", false},
        {"store: other", std::make_exception_ptr(std::runtime_error("bug")), true, "Error(code=Internal, detail=none)",
         "Failed(code=Internal, byPeer=false)", true},
        {"append: storage", std::make_exception_ptr(admission::StorageException("x")), false,
         "Error(code=Storage, detail=none)", "Failed(code=Storage, byPeer=false)", false},
        {"append: lost", std::make_exception_ptr(channel::ConnectionLostException("gone")), false, "", "ConnectionLost",
         false},
        {"append: other", std::make_exception_ptr(std::logic_error("bug")), false, "Error(code=Internal, detail=none)",
         "Failed(code=Internal, byPeer=false)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        auto t = r.offerAndAccept(filesOffer({3}));
        if (c.inStore) {
            t->failStore(0, c.failure);
        } else {
            t->failAppend(c.failure);
        }
        (void)r.peer.expect<message::Accept>();
        if (c.inStore) {
            sendItem(r, 0, 0, 3);
        } else {
            // For append failures only Item and one record are sent, so the first append is the
            // one that fails.
            r.peer.send(message::Item{0, 0});
            r.peer.sendData(bytes(3));
        }
        EXPECT_EQ(r.outcome(), c.outcome);
        EXPECT_EQ(r.sentUntilEnd(), c.sent);
        EXPECT_EQ(r.unexpected.size(), c.reported ? 1U : 0U);
        EXPECT_EQ(t->calls().back(), "end(" + c.outcome + ")");
    }
}

}  // namespace
}  // namespace twn::core::receiver
