/*
 * Tests TransferHistory through a fixture that runs each of its coroutines to the end on a test
 * loop, over an in-memory document store whose saved text and list of writes the tests inspect.
 * Entries are shown newest first and keyed by direction, device and transfer id, so recording,
 * adopting, removing or ending a pause acts on the entry of that key. The history holds at most
 * MAX_ENTRIES. Loading drops malformed rows and sets aside a document it cannot read, and every
 * change must save a document that reads back as exactly the entries shown.
 */
#include "shared/history/TransferHistory.hpp"
#include "support/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace twn::shared::history::testing {
namespace {

using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using test::deviceId;
using test::fileOffer;
using test::transferId;

const std::string NAME = "history.json";

/// A valid transfer id for entry number `n`.
core::protocol::message::TransferId numbered(int n) {
    // Pads the decimal digits of n with leading zeros to 32 characters, so n = 42 gives 30 zeros
    // then "42": each n gives a distinct id made only of hex digits.
    std::string hex = std::to_string(n);
    return core::protocol::message::TransferId(std::string(32 - hex.size(), '0') + hex);
}

// One stored row as JSON: a sent entry from the device of 32 'a' characters with a single 3-byte
// item and no name; outcome and time can be varied to try the load rules on it.
std::string row(const std::string& transfer, const std::string& outcome = "Completed", std::int64_t at = 1) {
    return R"({"sent":true,"device":")" + std::string(32, 'a') + R"(","transferId":")" + transfer +
           R"(","deviceName":"Phone","items":[{"size":3}],"outcome":")" + outcome + R"(","at":)" + std::to_string(at) +
           "}";
}

// Gives each test a TransferHistory over the base's documents, its clock value now and its writes,
// plus helpers that run the history's coroutines to completion on loop.
class TransferHistoryTest : public ::testing::Test, public test::StoreFixtureBase {
protected:
    void load() { loop.run(history.load()); }
    void record(Direction direction, char device, const Offer& offer, HistoryOutcome outcome, std::int64_t at) {
        loop.run(history.record(direction, deviceId(device), "Phone", offer, outcome, at));
    }
    Offer offerNumbered(int n) {
        Offer offer = fileOffer('1');
        offer.transferId = numbered(n);
        return offer;
    }
    // Builds a sent entry from device 'a' with one file item a.txt of 3 bytes; entries made here
    // differ only in transfer id, time and outcome, so the transfer character alone picks the key.
    HistoryEntry entry(char transfer, std::int64_t at, HistoryOutcome outcome = HistoryOutcome::Completed) {
        return HistoryEntry{Direction::Sent,
                            deviceId('a'),
                            transferId(transfer),
                            "Phone",
                            {HistoryItem{false, "a.txt", 3}},
                            outcome,
                            at};
    }
    // Lists the last character of each shown entry's transfer id in shown order, so an order check
    // reads as a short list such as {"2", "4", "1", "3"}.
    [[nodiscard]] std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const auto& e : history.entries().value()) ids.push_back(e.transferId.hex().substr(31));
        return ids;
    }

    // The clock reads now at each call, so a test can move time by setting that field.
    TransferHistory history{documents, [this] { return now; }, writes};
};

TEST_F(TransferHistoryTest, RecordingIntoAFullHistoryPushesOutTheLastEntry) {
    std::string text = "[";
    // Writes 500 rows numbered 0 to 499, with a comma before every row but the first; loaded, they
    // fill the history, so recording number 500 puts it on top and pushes out 499 at the bottom,
    // leaving 498 last.
    for (int n = 0; n < 500; ++n) text += (n ? "," : "") + row(numbered(n).hex());
    documents.put(NAME, text + "]");
    load();
    record(Direction::Sent, 'a', offerNumbered(500), HistoryOutcome::Completed, 9);
    const auto entries = history.entries().value();
    ASSERT_EQ(entries.size(), TransferHistory::MAX_ENTRIES);
    EXPECT_EQ(entries.front().transferId, numbered(500));
    EXPECT_EQ(entries.back().transferId, numbered(498));
}

TEST_F(TransferHistoryTest, ALoadOfSixHundredRowsShowsTheFirstFiveHundredAndWritesNothing) {
    std::string text = "[";
    // All 600 rows are read, only the first 500 (numbers 0 to 499) are shown, and loading writes
    // nothing back, so the document keeps all 600 rows.
    for (int n = 0; n < 600; ++n) text += (n ? "," : "") + row(numbered(n).hex());
    text += "]";
    documents.put(NAME, text);
    load();
    EXPECT_EQ(history.entries().value().size(), 500u);
    EXPECT_EQ(history.entries().value().back().transferId, numbered(499));
    EXPECT_EQ(documents.text(NAME), text);
    EXPECT_TRUE(documents.written.empty());
}

TEST_F(TransferHistoryTest, RecordingATransferAgainMovesItToTheTopWithItsNewOutcome) {
    load();
    // Five records make four entries: the third has the key of the first (sent, device a, transfer
    // 1) and replaces it on top as Completed, while the received one and the one from device b
    // differ in direction or device and are new; shown order ends with sent 1, then 2.
    record(Direction::Sent, 'a', fileOffer('1'), HistoryOutcome::Paused, 1);
    record(Direction::Sent, 'a', fileOffer('2'), HistoryOutcome::Completed, 2);
    record(Direction::Sent, 'a', fileOffer('1'), HistoryOutcome::Completed, 3);
    record(Direction::Received, 'a', fileOffer('1'), HistoryOutcome::Completed, 4);
    record(Direction::Sent, 'b', fileOffer('1'), HistoryOutcome::Completed, 5);
    const auto entries = history.entries().value();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].transferId, transferId('1'));
    EXPECT_EQ(entries[2].outcome, HistoryOutcome::Completed);
    EXPECT_EQ(entries[3].transferId, transferId('2'));
}

TEST_F(TransferHistoryTest, NotificationsAreLeftOutAndNamesAreCleaned) {
    load();
    Offer notification{transferId('1'),
                       {OfferItem{ItemKind::Notification, 10, std::nullopt, std::nullopt, std::nullopt}}};
    // An offer whose only item is a notification leaves no entry and causes no write.
    record(Direction::Received, 'a', notification, HistoryOutcome::Completed, 1);
    EXPECT_TRUE(history.entries().value().empty());
    EXPECT_TRUE(documents.written.empty());

    Offer mixed{transferId('2'),
                {OfferItem{ItemKind::File, 3, std::string("a:b.txt"), std::int64_t{1}, std::nullopt},
                 OfferItem{ItemKind::Notification, 10, std::nullopt, std::nullopt, std::nullopt}}};
    // In the mixed offer the notification item is left out and the colon in the file name is
    // replaced, giving a_b.txt; the text item keeps no name and is saved with isText true and no
    // name field.
    record(Direction::Received, 'a', mixed, HistoryOutcome::Completed, 2);
    Offer text{transferId('3'), {OfferItem{ItemKind::Text, 5, std::nullopt, std::nullopt, std::nullopt}}};
    record(Direction::Received, 'a', text, HistoryOutcome::Completed, 3);
    const auto entries = history.entries().value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].items, (std::vector<HistoryItem>{{false, "a_b.txt", 3}}));
    EXPECT_EQ(entries[0].items, (std::vector<HistoryItem>{{true, std::nullopt, 5}}));
    EXPECT_NE(documents.text(NAME)->find(R"("items":[{"isText":true,"size":5}])"), std::string::npos);
}

TEST_F(TransferHistoryTest, LoadDropsBadIdsAndReadsUnknownOutcomesAsFailed) {
    std::string upperDevice = row(std::string(32, '4'));
    upperDevice.replace(upperDevice.find(std::string(32, 'a')), 32, std::string(32, 'A'));
    // Of the five rows only the last two load: a 31-character id, an upper-case hex id and an
    // upper-case hex device are dropped, "completed" in that case is no known outcome and loads as
    // Failed, and "Paused" loads as Paused.
    documents.put(NAME, "[" + row(std::string(31, '1')) + "," + row(std::string(32, 'B')) + "," + upperDevice + "," +
                            row(std::string(32, '2'), "completed") + "," + row(std::string(32, '3'), "Paused") + "]");
    load();
    const auto entries = history.entries().value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].outcome, HistoryOutcome::Failed);
    EXPECT_EQ(entries[1].outcome, HistoryOutcome::Paused);
}

TEST_F(TransferHistoryTest, ARowWithoutTimeSetsTheWholeDocumentAside) {
    // The one row lacks "at": rather than dropping that row, load shows nothing and keeps the
    // whole text under NAME plus ".unreadable".
    const std::string text = R"([{"sent":true,"device":")" + std::string(32, 'a') + R"(","transferId":")" +
                             std::string(32, '1') + R"(","deviceName":"P","items":[],"outcome":"Completed"}])";
    documents.put(NAME, text);
    load();
    EXPECT_TRUE(history.entries().value().empty());
    EXPECT_EQ(documents.text(NAME + ".unreadable"), text);
}

TEST_F(TransferHistoryTest, AdoptedEntriesReplaceTheirKeyAndAreOrderedByTime) {
    load();
    loop.run(history.adopt({entry('1', 30), entry('2', 20)}));
    EXPECT_EQ(order(), (std::vector<std::string>{"1", "2"}));
    // Older than every entry: appended; same key: replaced and placed by its own time; equal time: current first.
    loop.run(history.adopt({entry('3', 5), entry('1', 10, HistoryOutcome::Cancelled), entry('4', 20)}));
    EXPECT_EQ(order(), (std::vector<std::string>{"2", "4", "1", "3"}));
    EXPECT_EQ(history.entries().value()[2].outcome, HistoryOutcome::Cancelled);
}

TEST_F(TransferHistoryTest, UnfinishedEntriesAreDroppedOrInterruptedInPlace) {
    load();
    loop.run(history.adopt({entry('1', 30, HistoryOutcome::Paused), entry('2', 20, HistoryOutcome::Completed),
                            entry('3', 10, HistoryOutcome::Interrupted)}));
    // Ending the pause turns the Paused entry into Interrupted at its own time and place, and
    // leaves the Completed one as it was.
    loop.run(history.pauseEnded(Direction::Sent, deviceId('a'), transferId('1')));
    loop.run(history.pauseEnded(Direction::Sent, deviceId('a'), transferId('2')));
    EXPECT_EQ(history.entries().value()[0].outcome, HistoryOutcome::Interrupted);
    EXPECT_EQ(history.entries().value()[0].at, 30);
    EXPECT_EQ(history.entries().value()[1].outcome, HistoryOutcome::Completed);
    // dropUnfinished removes the Interrupted entry 3 but keeps the Completed entry 2; entry 1,
    // though now Interrupted, is not named and stays.
    loop.run(history.dropUnfinished(Direction::Sent, deviceId('a'), transferId('2')));
    loop.run(history.dropUnfinished(Direction::Sent, deviceId('a'), transferId('3')));
    EXPECT_EQ(order(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(TransferHistoryTest, RemoveGoesByKeyAndChangesThatChangeNothingWriteNothing) {
    load();
    // Clearing an empty history and removing a key it lacks change nothing, so no document is
    // written.
    loop.run(history.clear());
    loop.run(history.remove(entry('9', 1)));
    EXPECT_TRUE(documents.written.empty());
    loop.run(history.adopt({entry('1', 30)}));
    // Removal matches by key only: another time and outcome still remove entry 1, and the emptied
    // history is saved as "[]".
    loop.run(history.remove(entry('1', 99, HistoryOutcome::Failed)));
    EXPECT_TRUE(history.entries().value().empty());
    EXPECT_EQ(documents.text(NAME), "[]");
}

// A change writes afresh only the rows of the entries it changes. Each step changes entries in
// place, by key, in time or in name as well as by adding and removing them; after every one the
// document must read back as exactly the entries shown, so that no row kept from an earlier save
// stands for an entry that has changed since.
TEST_F(TransferHistoryTest, EveryChangeSavesTheEntriesAsTheyStandNow) {
    load();
    Offer renamed = fileOffer('1');
    renamed.items.front().name = "renamed.txt";
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"first records",
         [&] {
             record(Direction::Sent, 'a', fileOffer('1'), HistoryOutcome::Paused, 1);
             record(Direction::Received, 'a', fileOffer('1'), HistoryOutcome::Completed, 2);
         }},
        {"pause ended in place",
         [&] { loop.run(history.pauseEnded(Direction::Sent, deviceId('a'), transferId('1'))); }},
        {"same key, other items", [&] { record(Direction::Received, 'a', renamed, HistoryOutcome::Completed, 2); }},
        {"same key, other time", [&] { record(Direction::Received, 'a', renamed, HistoryOutcome::Completed, 3); }},
        {"adopted over a kept row", [&] { loop.run(history.adopt({entry('1', 9, HistoryOutcome::Cancelled)})); }},
        {"removed", [&] { loop.run(history.remove(entry('1', 0))); }},
        {"read again, then recorded",
         [&] {
             load();
             record(Direction::Sent, 'b', fileOffer('2'), HistoryOutcome::Failed, 4);
         }},
    };
    // Each step is checked by a fresh history over the same documents; its loaded entries must
    // equal the live ones, and SCOPED_TRACE names the step that failed.
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        TransferHistory reread{documents, [this] { return now; }, writes};
        loop.run(reread.load());
        EXPECT_EQ(reread.entries().value(), history.entries().value());
    }
    // After the removal, the reload and one new record, two entries remain.
    EXPECT_EQ(history.entries().value().size(), 2u);
}

}  // namespace
}  // namespace twn::shared::history::testing
