/*
 * Checks the store of held sends kept in "held-sends.json". load() reads the document and splits
 * the holds into waiting and expired by the injected clock, and it rewrites only when expired
 * holds must leave. note() sets or clears the hold for one transfer and writes only when something
 * changes. takeOver() gives a restored hold to a later offer from the same receiver whose file
 * items match, then removes that hold from the document. The fixture clock reads now, so tests
 * move time by changing now.
 */
#include "shared/transfer/HeldSends.hpp"
#include "shared/transfer/StoredOffer.hpp"
#include "support/StoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace twn::shared::transfer::testing {
namespace {

using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using test::deviceId;
using test::fileOffer;
using test::transferId;
using Held = HeldSends::Held;

const std::string HELD_SENDS = "held-sends.json";

// When receiverText is given it replaces the 32-character receiver id, which lets tests write
// malformed ids. deviceName is always "Phone".
std::string holdRow(char receiver, char transfer, std::int64_t since, const std::string& receiverText = "") {
    const std::string id = receiverText.empty() ? std::string(32, receiver) : receiverText;
    return R"({"receiver":")" + id + R"(","deviceName":"Phone","offer":)" +
           storage::Json(storedOfferText(fileOffer(transfer))).dump() + R"(,"since":)" + std::to_string(since) + "}";
}

class HeldSendsTest : public ::testing::Test, public test::StoreFixtureBase {
protected:
    HeldSends::Loaded load() { return loop.run(held.load()); }
    std::optional<Held> takeOver(char receiver, Offer offer) {
        return loop.run(held.takeOver(deviceId(receiver), std::move(offer)));
    }
    Held hold(char receiver, char transfer, std::int64_t since) const {
        return Held{deviceId(receiver), "Phone", fileOffer(transfer), since};
    }

    // The lambda captures this, so changing now moves the time that both load() and takeOver()
    // see.
    HeldSends held{documents, [this] { return now; }, writes};
};

TEST_F(HeldSendsTest, AMissingDocumentLoadsEmptyAndWritesNothing) {
    const auto loaded = load();
    EXPECT_TRUE(loaded.waiting.empty() && loaded.expired.empty());
    EXPECT_TRUE(documents.written.empty());
}

TEST_F(HeldSendsTest, AHoldExactlyTwentyFourHoursOldHasExpiredAndLeavesTheDocument) {
    const std::int64_t limit = 24LL * 60 * 60 * 1000;
    EXPECT_EQ(HeldSends::PAUSE_LIMIT_MILLIS, limit);
    // With a limit of 86,400,000 ms, a hold aged exactly that is expired. A hold one millisecond
    // younger still waits, and so does one whose since lies in the future.
    documents.put(HELD_SENDS, "[" + holdRow('a', '1', now - limit) + "," + holdRow('a', '2', now - limit + 1) + "," +
                                  holdRow('a', '3', now + 1000) + "]");
    const auto loaded = load();
    EXPECT_EQ(loaded.expired, (std::vector<Held>{hold('a', '1', now - limit)}));
    EXPECT_EQ(loaded.waiting, (std::vector<Held>{hold('a', '2', now - limit + 1), hold('a', '3', now + 1000)}));
    // Only the expired hold leaves the rewritten document; the waiting ones keep their order.
    EXPECT_EQ(documents.text(HELD_SENDS),
              "[" + holdRow('a', '2', now - limit + 1) + "," + holdRow('a', '3', now + 1000) + "]");
}

TEST_F(HeldSendsTest, TimesAtTheEndsOfTheRangeNeitherOverflowNorStayForever) {
    // A since at the int64 minimum is expired and one at the maximum is waiting, so computing the
    // age does not wrap in either direction.
    documents.put(HELD_SENDS, "[" + holdRow('a', '1', std::numeric_limits<std::int64_t>::min()) + "," +
                                  holdRow('a', '2', std::numeric_limits<std::int64_t>::max()) + "]");
    const auto loaded = load();
    ASSERT_EQ(loaded.expired.size(), 1u);
    EXPECT_EQ(loaded.expired[0].offer.transferId, transferId('1'));
    EXPECT_EQ(loaded.waiting.size(), 1u);
}

TEST_F(HeldSendsTest, BadRowsAreDroppedSilentlyWithoutARewrite) {
    const std::string accept = R"({"receiver":")" + std::string(32, 'a') +
                               R"(","deviceName":"P","offer":"{\"type\":\"accept\",\"items\":[]}","since":1})";
    // An uppercase receiver, a 31-character receiver and an accept message in place of an offer
    // are each skipped. The document text stays exactly as it was.
    const std::string text = "[" + holdRow('a', '1', now, std::string(32, 'A')) + "," +
                             holdRow('a', '2', now, std::string(31, 'a')) + "," + accept + "," +
                             holdRow('a', '4', now) + "]";
    documents.put(HELD_SENDS, text);
    const auto loaded = load();
    EXPECT_EQ(loaded.waiting, (std::vector<Held>{hold('a', '4', now)}));
    EXPECT_EQ(documents.text(HELD_SENDS), text);
}

TEST_F(HeldSendsTest, ARowWithoutSinceSetsTheDocumentAside) {
    // A row missing since is not skipped. It sets the whole document aside under the ".unreadable"
    // name, and nothing is loaded.
    const std::string text = R"([{"receiver":")" + std::string(32, 'a') + R"(","deviceName":"P","offer":"{}"}])";
    documents.put(HELD_SENDS, text);
    const auto loaded = load();
    EXPECT_TRUE(loaded.waiting.empty() && loaded.expired.empty());
    EXPECT_EQ(documents.text(HELD_SENDS + ".unreadable"), text);
}

TEST_F(HeldSendsTest, NoteWritesOnlyWhatChanges) {
    (void)load();
    // Noting the identical hold a second time causes no second write. Clearing a transfer that has
    // no hold also writes nothing.
    loop.run(held.note(transferId('1'), hold('a', '1', now)));
    loop.run(held.note(transferId('1'), hold('a', '1', now)));
    EXPECT_EQ(documents.written.size(), 1u);
    loop.run(held.note(transferId('2'), std::nullopt));
    EXPECT_EQ(documents.written.size(), 1u);
    loop.run(held.note(transferId('1'), std::nullopt));
    EXPECT_EQ(documents.text(HELD_SENDS), "[]");
}

TEST_F(HeldSendsTest, OnlyAFileOfferWithModificationTimesCanContinueAHold) {
    documents.put(HELD_SENDS, "[" + holdRow('a', '1', now) + "]");
    (void)load();
    // Neither a text item nor a file item without a modification time can take over a hold.
    Offer text{transferId('9'), {OfferItem{ItemKind::Text, 3, std::nullopt, std::nullopt, std::nullopt}}};
    Offer undated = fileOffer('9');
    undated.items[0].modifiedAt.reset();
    EXPECT_EQ(takeOver('a', text), std::nullopt);
    EXPECT_EQ(takeOver('a', undated), std::nullopt);
}

TEST_F(HeldSendsTest, TakeOverComparesEverythingButMediaTypeAndTransferId) {
    documents.put(HELD_SENDS, "[" + holdRow('a', '1', now) + "]");
    (void)load();
    struct Case {
        const char* name;
        std::function<void(Offer&)> change;
        char receiver;
    };
    // Each case changes exactly one of receiver, name, size, modification time or item count. Any
    // of these changes makes the hold refuse the offer.
    const Case misses[] = {
        {"other receiver", [](Offer&) {}, 'b'},
        {"other name", [](Offer& o) { o.items[0].name = "b.txt"; }, 'a'},
        {"other size", [](Offer& o) { o.items[0].size = 4; }, 'a'},
        {"other time", [](Offer& o) { o.items[0].modifiedAt = 1001; }, 'a'},
        {"one more item", [](Offer& o) { o.items.push_back(o.items[0]); }, 'a'},
    };
    for (const auto& c : misses) {
        SCOPED_TRACE(c.name);
        Offer offer = fileOffer('9');
        c.change(offer);
        EXPECT_EQ(takeOver(c.receiver, offer), std::nullopt);
    }
    // Transfer 9 differs from the held transfer 1, and mediaType differs too, yet the offer
    // matches. The hold then leaves the document, so a second identical offer gets nothing.
    Offer typed = fileOffer('9');
    typed.items[0].mediaType = "text/plain";
    EXPECT_EQ(takeOver('a', typed), hold('a', '1', now));
    EXPECT_EQ(documents.text(HELD_SENDS), "[]");
    EXPECT_EQ(takeOver('a', typed), std::nullopt);
}

TEST_F(HeldSendsTest, ItemOrderMatters) {
    (void)load();
    Offer two = fileOffer('1');
    two.items.push_back(OfferItem{ItemKind::File, 9, std::string("b.txt"), std::int64_t{2}, std::nullopt});
    loop.run(held.note(two.transferId, Held{deviceId('a'), "Phone", two, now}));
    // A new store loads the hold as restored. A hold noted in the running process is never taken
    // over, as the next test shows.
    HeldSends restarted{documents, [this] { return now; }, writes};
    (void)loop.run(restarted.load());
    // The same two items in reverse order do not match.
    Offer swapped{transferId('9'), {two.items[1], two.items[0]}};
    EXPECT_EQ(loop.run(restarted.takeOver(deviceId('a'), swapped)), std::nullopt);
    Offer same{transferId('9'), two.items};
    EXPECT_TRUE(loop.run(restarted.takeOver(deviceId('a'), same)).has_value());
}

TEST_F(HeldSendsTest, AHoldNotedInThisProcessIsNeverTakenOver) {
    (void)load();
    loop.run(held.note(transferId('1'), hold('a', '1', now)));
    EXPECT_EQ(takeOver('a', fileOffer('9')), std::nullopt);
}

// Holds are tried in document order, not by age: the hold at now-5 comes before the one at now-9.
TEST_F(HeldSendsTest, TwoMatchingRestoredHoldsAreTakenInDocumentOrder) {
    documents.put(HELD_SENDS, "[" + holdRow('a', '2', now - 5) + "," + holdRow('a', '1', now - 9) + "]");
    (void)load();
    EXPECT_EQ(takeOver('a', fileOffer('9')), hold('a', '2', now - 5));
    EXPECT_EQ(takeOver('a', fileOffer('9')), hold('a', '1', now - 9));
    EXPECT_EQ(takeOver('a', fileOffer('9')), std::nullopt);
}

TEST_F(HeldSendsTest, AHoldThatExpiresWhileRunningIsSkippedButStaysUntilTheNextLoad) {
    documents.put(HELD_SENDS, "[" + holdRow('a', '1', now) + "]");
    (void)load();
    // Once the hold's age reaches the limit, takeOver() skips it but does not write. The hold
    // stays in the document until the next load() drops it as expired.
    now += HeldSends::PAUSE_LIMIT_MILLIS;
    EXPECT_EQ(takeOver('a', fileOffer('9')), std::nullopt);
    EXPECT_EQ(documents.text(HELD_SENDS), "[" + holdRow('a', '1', now - HeldSends::PAUSE_LIMIT_MILLIS) + "]");
    const auto loaded = load();
    EXPECT_EQ(loaded.expired.size(), 1u);
    EXPECT_EQ(documents.text(HELD_SENDS), "[]");
}

}  // namespace
}  // namespace twn::shared::transfer::testing
