// The receiving state is published on every record: it shares its offer instead of copying it,
// and still compares by value.

#include "ReceiverFixture.hpp"

#include <gtest/gtest.h>

#include <set>

namespace twn::core::receiver {
namespace {

// Accepts a two-item offer, then samples the published state after each kind of record: Item, data
// and ItemDone. A set of offer addresses that stays at one entry shows that every record shares
// the same Offer object rather than a copy. That object must still equal the offer sent.
TEST(PublishedReceiverState, EveryRecordPublishesTheSameSharedOffer) {
    Receiver r;
    auto t = r.offerAndAccept(filesOffer({5, 3}));
    (void)r.peer.expect<message::Accept>();
    std::set<const message::Offer*> seen;
    // Stores the address, not the value, so a copied offer would show up as a second entry.
    const auto note = [&] { seen.insert(std::get<ReceiverState::Receiving>(r.state()).offer.get()); };
    note();
    r.peer.send(message::Item{0, 0});
    note();
    r.peer.sendData(bytes(5));
    note();
    r.peer.send(message::ItemDone{0});
    note();
    r.peer.send(message::Item{1, 0});
    r.peer.sendData(bytes(3));
    note();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(**seen.begin(), filesOffer({5, 3}));
    r.peer.send(message::ItemDone{1});
    EXPECT_EQ(r.outcome(), "Completed");
}

// The state's equality looks through the offer pointer. A distinct but equal offer compares equal,
// while a different offer, item count, byte count or a Paused value each make it unequal.
TEST(PublishedReceiverState, ReceivingStatesCompareTheirOffersByValue) {
    const auto offer = std::make_shared<const message::Offer>(filesOffer({5}));
    const auto copy = std::make_shared<const message::Offer>(filesOffer({5}));
    const auto other = std::make_shared<const message::Offer>(filesOffer({6}));
    const ReceiverState::Receiving base{offer, 1, 5, std::nullopt};
    struct Case {
        const char* name;
        ReceiverState::Receiving state;
        bool equal;
    };
    const Case cases[] = {
        {"the same offer", {offer, 1, 5, std::nullopt}, true},
        {"an equal offer", {copy, 1, 5, std::nullopt}, true},
        {"another offer", {other, 1, 5, std::nullopt}, false},
        {"other items committed", {offer, 0, 5, std::nullopt}, false},
        {"other bytes", {offer, 1, 4, std::nullopt}, false},
        {"held", {offer, 1, 5, session::Paused{true, false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReceiverState(base) == ReceiverState(c.state), c.equal);
    }
    // The text form prints the offer's contents, not the pointer, and shows an absent pause as
    // null.
    EXPECT_EQ(toString(ReceiverState(base)),
              "Receiving(offer=" + message::toString(*offer) + ", itemsCommitted=1, receivedBytes=5, paused=null)");
}

}  // namespace
}  // namespace twn::core::receiver
