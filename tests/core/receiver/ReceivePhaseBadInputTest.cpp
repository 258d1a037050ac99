/*
 * Checks that the receiver refuses sender messages the transfer rules do not allow during the
 * receive phase, and that a held list from its own storage that does not fit the offer is treated
 * as an internal failure instead. Each refused case runs on a fresh receiver whose offer has items
 * of sizes 5, 3, 2 and 4, with item 0 held up to offset 3 and item 3 held whole. The case's
 * messages go out only after the Accept has been read. The checks then cover the outcome, the last
 * message sent, the transfer's final end call, its breach list and the most bytes it ever held
 * beyond an item's size.
 */
#include "ReceiverFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include "core/async/Signal.hpp"

namespace twn::core::receiver {
namespace {

using message::HeldDone;
using message::HeldPartial;

// Every sequence the rules refuse is answered with Error "invalid_message" and ends the transfer
// as failed by this side; nothing the sender says makes the transfer hold more than an item's
// offered size or store an item twice.
TEST(ReceivePhaseBadInput, RefusedSequencesEndWithInvalidMessage) {
    using Peer = test::ScriptedPeer;
    // Each case pairs a trace label with the messages the scripted peer sends after the Accept, so
    // one set of checks serves the whole table.
    struct Case {
        const char* name;
        std::function<void(Peer&)> send;
    };
    const Case cases[] = {
        {"data before Item", [](Peer& p) { p.sendData(bytes(2)); }},
        {"Item for a later index",
         [](Peer& p) {
             // Index 1 is refused while item 0, held only up to offset 3, has not yet been sent.
             p.send(message::Item{1, 0});
         }},
        {"Item for an index past the offer",
         [](Peer& p) {
             // The offer has four items, indices 0 to 3, so 7 lies beyond it.
             p.send(message::Item{7, 0});
         }},
        {"Item for an item held whole",
         [](Peer& p) {
             // Item 3 was reported as HeldDone, so there is nothing left to send for it.
             p.send(message::Item{3, 0});
         }},
        {"Item at an offset not held",
         [](Peer& p) {
             // Item 0 is held up to offset 3; offset 2 is neither that prefix's end nor a restart
             // at zero.
             p.send(message::Item{0, 2});
         }},
        {"Item twice",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             p.send(message::Item{0, 0});
         }},
        {"Item again after its ItemDone",
         [](Peer& p) {
             // Item 0 has size 5 and is finished whole here, so opening it again would store it
             // twice.
             p.send(message::Item{0, 0});
             p.sendData(bytes(5));
             p.send(message::ItemDone{0});
             p.send(message::Item{0, 0});
         }},
        {"data past the item's end",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             // 4 bytes fit in item 0's 5; the next 2 make 6, one past its size.
             p.sendData(bytes(4));
             p.sendData(bytes(2));
         }},
        {"one record larger than the item",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             // A single record of 6 bytes already exceeds item 0's size of 5.
             p.sendData(bytes(6));
         }},
        {"data after ItemDone",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             p.sendData(bytes(5));
             p.send(message::ItemDone{0});
             p.sendData(bytes(1));
         }},
        {"ItemDone early",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             // Only 4 of item 0's 5 bytes have arrived when ItemDone comes.
             p.sendData(bytes(4));
             p.send(message::ItemDone{0});
         }},
        {"ItemDone for another item",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             p.sendData(bytes(5));
             // ItemDone names item 1 while item 0 is the one open.
             p.send(message::ItemDone{1});
         }},
        {"ItemDone without Item", [](Peer& p) { p.send(message::ItemDone{0}); }},
        {"ItemDone for index -1 while nothing is open",
         [](Peer& p) { p.sendControlText("{\"type\":\"itemDone\",\"index\":-1}"); }},
        {"Item while the sender holds",
         [](Peer& p) {
             p.send(message::Pause{});
             // After its own Pause the sender may not start an item until it sends Resume.
             p.send(message::Item{0, 0});
         }},
        {"data while the sender holds",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             p.send(message::Pause{});
             p.sendData(bytes(1));
         }},
        {"ItemDone while the sender holds",
         [](Peer& p) {
             p.send(message::Item{0, 0});
             p.sendData(bytes(5));
             p.send(message::Pause{});
             p.send(message::ItemDone{0});
         }},
        {"a second Pause",
         [](Peer& p) {
             p.send(message::Pause{});
             p.send(message::Pause{});
         }},
        {"Resume without Pause", [](Peer& p) { p.send(message::Resume{}); }},
        {"Accept from the sender", [](Peer& p) { p.send(message::Accept{}); }},
        {"Offer from the sender", [](Peer& p) { p.send(filesOffer({1})); }},
        {"Complete from the sender", [](Peer& p) { p.send(message::Complete{}); }},
        {"Decline from the sender", [](Peer& p) { p.send(message::Decline{message::DeclineReason::Busy}); }},
        {"unparsable control text", [](Peer& p) { p.sendControlText("{\"type\":\"item\",\"index\":-1}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        auto t = r.offerAndAccept(filesOffer({5, 3, 2, 4}), {HeldPartial{0, 3, HASH}, HeldDone{3}});
        (void)r.peer.expect<message::Accept>();
        c.send(r.peer);
        EXPECT_EQ(r.outcome(), "Failed(code=InvalidMessage, byPeer=false)");
        EXPECT_EQ(r.sentUntilEnd(), "Error(code=InvalidMessage, detail=none)");
        EXPECT_EQ(t->calls().back(), "end(Failed(code=InvalidMessage, byPeer=false))");
        // The streamed breach is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(t->breaches().empty()) << t->breaches().front();
        // Zero means that even the cases sending too many bytes never made the transfer hold more
        // of an item than its offered size.
        EXPECT_EQ(t->mostOverSize(), 0);
    }
}

// Item 0 of size 2 is sent whole, but its store is held by the gate, so the Item for index -1
// arrives while that store is still pending; the log shows the refusal's end comes only after
// store(0).
TEST(ReceivePhaseBadInput, AnItemForIndexMinusOneOnceEveryItemIsCommittedIsRefused) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({2}));
    async::Signal gate;
    t->gateStore(0, gate);
    (void)r.peer.expect<message::Accept>();
    r.peer.send(message::Item{0, 0});
    r.peer.sendData(bytes(2));
    r.peer.send(message::ItemDone{0});
    // Raw control text lets the index be -1; every item is committed by now, yet the message is
    // still refused.
    r.peer.sendControlText("{\"type\":\"item\",\"index\":-1,\"offset\":0}");
    gate.complete();
    EXPECT_EQ(r.outcome(), "Failed(code=InvalidMessage, byPeer=false)");
    EXPECT_EQ(
        t->log(),
        "held pausedBySender(false) begin(0,0) append(0,2) store(0) end(Failed(code=InvalidMessage, byPeer=false))");
}

// Each held list breaks the two-item offer of sizes 5 and 3: an index past the offer, indices
// listed out of order, a prefix longer than item 0 and an empty prefix. Each one ends as Internal,
// is reported once through unexpected, and is not blamed on the sender.
TEST(ReceivePhaseBadInput, AHeldListOutsideTheOfferIsOurFaultNotTheSenders) {
    const std::vector<message::HeldItem> broken[] = {
        {HeldDone{2}},
        {HeldDone{1}, HeldDone{0}},
        {HeldPartial{0, 6, HASH}},
        {HeldPartial{0, 0, HASH}},
    };
    for (const auto& held : broken) {
        SCOPED_TRACE(toString(held.front()));
        Receiver r;
        auto t = std::make_shared<test::MemoryInboundTransfer>(filesOffer({5, 3}));
        // The broken held list is set on the transfer before admission accepts with it, so it is
        // the list the receiver checks when the offer arrives.
        t->holdAlready(held);
        r.admission->answerNow(admission::Decision::Accept{t});
        r.peer.send(filesOffer({5, 3}));
        EXPECT_EQ(r.outcome(), "Failed(code=Internal, byPeer=false)");
        EXPECT_EQ(r.sentUntilEnd(), "Error(code=Internal, detail=none)");
        EXPECT_EQ(r.unexpected.size(), 1U);
    }
}

}  // namespace
}  // namespace twn::core::receiver
