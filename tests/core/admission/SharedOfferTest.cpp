/*
 * Checks that a SharedOffer built from an Offer reads back that exact offer, and that comparing
 * two SharedOffers agrees with comparing the offers they came from. The cases in sharedOfferCases
 * feed both tests. The second test also compares a base offer against neighbours that each differ
 * from it in one way.
 */
#include "InboundLedgerFixture.hpp"
#include "core/admission/SharedOffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace twn::core::admission::ledger_test {
namespace {

// Builds a Notification item that carries only a size, with the three optional fields after it
// left absent.
OfferItem notificationItem(std::int64_t size) {
    return OfferItem{ItemKind::Notification, size, std::nullopt, std::nullopt, std::nullopt};
}

// The name is passed to SCOPED_TRACE, so a failure inside the loop says which case broke.
struct SharedOfferCase {
    const char* name;
    Offer offer;
};

// Every field present and absent, empty and long texts, bytes the packing itself uses.
std::vector<SharedOfferCase> sharedOfferCases() {
    return {
        {"no items", offerOf(transfer(1), {})},
        {"one text", offerOf(transfer(2), {text(0)})},
        {"a file with every field",
         offerOf(transfer(3), {file("photo.jpg", 2'000'000, 1'765'000'000'000, "image/jpeg")})},
        {"a file without modifiedAt or mediaType", offerOf(transfer(4), {file("a.txt", 1, std::nullopt)})},
        {"a file with mediaType only", offerOf(transfer(5), {file("b", 2, std::nullopt, "text/plain")})},
        {"empty name and media type", offerOf(transfer(6), {file("", 0, 0, "")})},
        {"extreme numbers", offerOf(transfer(7), {file("max", std::numeric_limits<std::int64_t>::max(),
                                                       std::numeric_limits<std::int64_t>::min())})},
        {"non-ASCII and control bytes in names",
         offerOf(transfer(8), {file("Ünïcødé ☃.txt", 5), file(std::string("a\0b\x01\xff", 5), 6)})},
        {"a long name", offerOf(transfer(9), {file(std::string(70'000, 'n'), 7)})},
        {"every kind mixed", offerOf(transfer(10), {text(3), file("x.bin", 4, 5, "application/octet-stream"),
                                                    notificationItem(60), file("y", 8), text(9)})},
    };
}

TEST(SharedOffer, GivesBackTheOfferItWasMadeFrom) {
    for (const SharedOfferCase& c : sharedOfferCases()) {
        SCOPED_TRACE(c.name);
        // Besides dereferencing, transferId and itemCount must agree with the source offer's own
        // fields.
        const SharedOffer shared(c.offer);
        EXPECT_EQ(*shared, c.offer);
        EXPECT_EQ(shared.transferId(), c.offer.transferId);
        EXPECT_EQ(shared.itemCount(), c.offer.items.size());
        // Rebuilt again from a copy: reading leaves the packed form as it was.
        const SharedOffer copy = shared;
        // A copy must report that it shares with its source and must still read back the full
        // offer.
        EXPECT_TRUE(copy.sharedWith(shared));
        EXPECT_EQ(*copy, c.offer);
    }
}

// The loops compare every ordered pair, each case against itself included. With ten cases that is
// 100 comparisons, and only the 10 on the diagonal should be equal, since every case uses a
// different transfer id.
TEST(SharedOffer, EqualWhenTheOffersAreEqualOnly) {
    const std::vector<SharedOfferCase> all = sharedOfferCases();
    for (std::size_t a = 0; a < all.size(); ++a) {
        for (std::size_t b = 0; b < all.size(); ++b) {
            SCOPED_TRACE(std::string(all[a].name) + " against " + all[b].name);
            EXPECT_EQ(SharedOffer(all[a].offer) == SharedOffer(all[b].offer), all[a].offer == all[b].offer);
        }
    }
    // Offers one field apart, where an absent field and an empty or zero one must still differ.
    const Offer base = offerOf(transfer(1), {file("a", 1, 0, "")});
    // In order, these change the transfer id, the name, the size, drop modifiedAt, drop mediaType,
    // drop the name, change the kind to Text, add a second item, and remove every item.
    const std::vector<Offer> neighbours = {
        offerOf(transfer(2), {file("a", 1, 0, "")}),
        offerOf(transfer(1), {file("b", 1, 0, "")}),
        offerOf(transfer(1), {file("a", 2, 0, "")}),
        offerOf(transfer(1), {file("a", 1, std::nullopt, "")}),
        offerOf(transfer(1), {file("a", 1, 0)}),
        offerOf(transfer(1), {OfferItem{ItemKind::File, 1, std::nullopt, 0, ""}}),
        offerOf(transfer(1), {OfferItem{ItemKind::Text, 1, "a", 0, ""}}),
        offerOf(transfer(1), {file("a", 1, 0, ""), text(0)}),
        offerOf(transfer(1), {}),
    };
    for (const Offer& neighbour : neighbours) {
        // The message prints the neighbour's first item, or text(0) when it has none, so a failure
        // shows which neighbour matched the base.
        EXPECT_NE(SharedOffer(base), SharedOffer(neighbour))
            << toString(neighbour.items.empty() ? text(0) : neighbour.items[0]);
    }
    // A separately built equal offer must compare equal, so equality depends on content and not on
    // being the same object.
    EXPECT_EQ(SharedOffer(base), SharedOffer(offerOf(transfer(1), {file("a", 1, 0, "")})));
}

}  // namespace
}  // namespace twn::core::admission::ledger_test
