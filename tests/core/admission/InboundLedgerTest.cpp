/*
 * Exercises InboundLedger, which keeps one record per sender and transfer and answers later offers
 * from it. LedgerFixture supplies a fake store with save and remove counters, a settable clock
 * `now` and an event loop; `f.run` drives a ledger coroutine to its end. Most tests build a
 * fixture from stored records, call the ledger, then check both its answer and the store's
 * contents. The tests cover lookup, lifetimes and expiry, pause flags and the pausedHere stream,
 * eviction at MAX_RECORDS, ending outcomes, listings and erasures. They also cover the published
 * records() list under store failures, offers shared between record copies, and operations running
 * one at a time.
 */
#include "InboundLedgerFixture.hpp"

#include "core/admission/StorageException.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/Signal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace twn::core::admission::ledger_test {
namespace {

using Lookup = InboundLedger::Lookup;

// Two senders built from different seeds; BOB's records must never answer a lookup made for ALICE.
const DeviceId ALICE = device('a');
const DeviceId BOB = device('b');

// Both items are files, but only the first carries a media type, so cases can change or drop it.
// With the default id of 1, the record is keyed by transfer(1), which most tests look up.
Offer twoFiles(unsigned id = 1) {
    return offerOf(transfer(id), {file("a.txt", 10, 1000, "text/plain"), file("b.bin", 20, 2000)});
}

// Keeps the text of toString up to the first '(', so "Resume(...)" compares as "Resume". If there
// is no '(', find returns npos and substr keeps the whole text.
std::string kindOf(const Lookup& lookup) {
    const std::string text = toString(lookup);
    return text.substr(0, text.find('('));
}

// --- lookup -------------------------------------------------------------------------------------

struct ItemsCase {
    // Names the generated test instance through the lambda passed to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    // Edits the offered copy only; the stored record keeps the unchanged twoFiles offer.
    std::function<void(Offer&)> change;
    // Alternative name expected from kindOf, not a full Lookup value.
    const char* expected;
};

// Parameterised fixture with no state of its own; each case gets a fresh LedgerFixture inside the
// test body.
class LookupItemsTest : public testing::TestWithParam<ItemsCase> {};

// The stored record is a live in-progress record of the same offer, so the answer depends only on
// how the items compare.
TEST_P(LookupItemsTest, ComparesCountKindNameSizeAndModificationTimeButNotMediaType) {
    // The stored record is stamped at T0, which the fixture's clock also reads, so it is live when
    // looked up.
    LedgerFixture f({inProgress(ALICE, twoFiles(), T0)});
    Offer offered = twoFiles();
    GetParam().change(offered);
    EXPECT_EQ(kindOf(f.run(f.ledger.lookup(ALICE, offered))), GetParam().expected);
}

// Each case changes one field of one item, or the item count. A changed or missing media type
// still resumes. A change to name, size, modification time, item kind or item count, or dropping
// one of these fields, gives Mismatch.
INSTANTIATE_TEST_SUITE_P(
    Items, LookupItemsTest,
    testing::Values(ItemsCase{"same", [](Offer&) {}, "Resume"},
                    ItemsCase{"mediaType", [](Offer& o) { o.items[0].mediaType = "application/octet-stream"; },
                              "Resume"},
                    ItemsCase{"mediaTypeAbsent", [](Offer& o) { o.items[0].mediaType.reset(); }, "Resume"},
                    ItemsCase{"modifiedAt", [](Offer& o) { o.items[1].modifiedAt = 2001; }, "Mismatch"},
                    ItemsCase{"modifiedAtAbsent", [](Offer& o) { o.items[1].modifiedAt.reset(); }, "Mismatch"},
                    ItemsCase{"name", [](Offer& o) { o.items[0].name = "A.txt"; }, "Mismatch"},
                    ItemsCase{"nameAbsent", [](Offer& o) { o.items[0].name.reset(); }, "Mismatch"},
                    ItemsCase{"size", [](Offer& o) { o.items[1].size = 21; }, "Mismatch"},
                    ItemsCase{"kind", [](Offer& o) { o.items[0] = text(10); }, "Mismatch"},
                    ItemsCase{"oneMore", [](Offer& o) { o.items.push_back(text(1)); }, "Mismatch"},
                    ItemsCase{"oneLess", [](Offer& o) { o.items.pop_back(); }, "Mismatch"}),
    [](const testing::TestParamInfo<ItemsCase>& info) { return std::string(info.param.name); });

// Table of stored states against the expected Lookup. Every case also checks that lookup never
// writes: no save, no remove, and the store left exactly as it was.
TEST(InboundLedgerLookup, AnswersByTheRecordsState) {
    using message::ErrorCode;
    // Same transfer id 1, so it finds the stored record, but its single item differs from
    // twoFiles.
    const Offer changed = offerOf(transfer(1), {file("other", 1)});
    struct Case {
        const char* name;
        std::optional<InboundRecord> record;
        Offer offered;
        Lookup expected;
    };
    // A finished record's fourth argument is its end state; it is stamped at T0 and so is still
    // live.
    const InboundRecord completed = finished(ALICE, twoFiles(), InboundRecord::Completed{}, T0);
    // The trailing 7 is the held byte count; Resume carries the record with it.
    const InboundRecord running = inProgress(ALICE, twoFiles(), T0, 7);
    // In the expired cases, the 75-minute activity limit ended one millisecond before T0, so
    // lookup sees no record and answers New, even for a changed offer.
    const Case cases[] = {
        {"unknown", std::nullopt, twoFiles(), Lookup::New{}},
        {"inProgress", running, twoFiles(), Lookup::Resume{running}},
        {"completed", completed, twoFiles(), Lookup::AlreadyCompleted{completed}},
        {"failed", finished(ALICE, twoFiles(), InboundRecord::Failed{ErrorCode::Storage}, T0), twoFiles(),
         Lookup::Failed{ErrorCode::Storage}},
        // A cancel answers before the items are compared.
        {"cancelledChanged", finished(ALICE, twoFiles(), InboundRecord::Cancelled{}, T0), changed, Lookup::Cancelled{}},
        {"completedChanged", completed, changed, Lookup::Mismatch{completed}},
        // The stale record is not a reason to refuse: the offer is simply new.
        {"expiredCompleted", finished(ALICE, twoFiles(), InboundRecord::Completed{}, T0 - 75 * MINUTE), changed,
         Lookup::New{}},
        {"expiredCancelled", finished(ALICE, twoFiles(), InboundRecord::Cancelled{}, T0 - 75 * MINUTE), twoFiles(),
         Lookup::New{}},
        {"otherSender", inProgress(BOB, twoFiles(), T0), twoFiles(), Lookup::New{}},
    };
    // A fresh fixture per case, so no write in one case can leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InboundRecord> stored;
        // std::nullopt stands for an empty store, as in the "unknown" case.
        if (c.record) stored.push_back(*c.record);
        LedgerFixture f(stored);
        EXPECT_EQ(f.run(f.ledger.lookup(ALICE, c.offered)), c.expected);
        // Lookup only reads: the sum of saves and removes stays zero.
        EXPECT_EQ(f.store.saves + f.store.removes, 0);
        EXPECT_EQ(f.store.records(), stored);
    }
}

// --- lifetimes ----------------------------------------------------------------------------------

TEST(InboundLedgerLifetime, ExpiresAtExactlyTheLimit) {
    // Each case gives a record and the last instant at which it still counts as live.
    struct Case {
        const char* name;
        InboundRecord record;
        // Times are in milliseconds, as this comment states; lastLiveAt is the final live
        // millisecond.
        std::int64_t lastLiveAt;  // one millisecond later it is expired
    };
    // Sets the three pause fields on a copy, so a case can give flags without a start, or a start
    // without flags.
    auto paused = [](InboundRecord r, bool here, bool bySender, std::optional<std::int64_t> since) {
        r.pausedHere = here;
        r.pausedBySender = bySender;
        r.pausedSince = since;
        return r;
    };
    // A paused record lives 24 hours and 75 minutes from pausedSince. For a pause at T0, the last
    // live instant is T0 + pausedLimit - 1.
    const std::int64_t pausedLimit = 24 * HOUR + 75 * MINUTE;
    // For "lateActivity", activity at T0 + 25h gives T0 + 26h15m, and the pause at T0 gives T0 +
    // 25h15m. The later limit wins, so the record lives until T0 + 25h + 75min - 1.
    const Case cases[] = {
        {"active", inProgress(ALICE, twoFiles(), T0), T0 + 75 * MINUTE - 1},
        {"pausedHere", paused(inProgress(ALICE, twoFiles(), T0), true, false, T0), T0 + pausedLimit - 1},
        {"pausedBySender", paused(inProgress(ALICE, twoFiles(), T0), false, true, T0), T0 + pausedLimit - 1},
        // Activity after the pause began counts when it lasts longer.
        {"lateActivity", paused(inProgress(ALICE, twoFiles(), T0 + 25 * HOUR), true, false, T0),
         T0 + 25 * HOUR + 75 * MINUTE - 1},
        // Flags without a start follow the short lifetime.
        {"flagsWithoutStart", paused(inProgress(ALICE, twoFiles(), T0), true, false, std::nullopt),
         T0 + 75 * MINUTE - 1},
        {"pauseStartWithoutFlags", paused(inProgress(ALICE, twoFiles(), T0), false, false, T0), T0 + 75 * MINUTE - 1},
        // A finished record lives 75 minutes whatever its flags.
        {"completedPaused", paused(finished(ALICE, twoFiles(), InboundRecord::Completed{}, T0), true, true, T0),
         T0 + 75 * MINUTE - 1},
        {"failedPaused",
         paused(finished(ALICE, twoFiles(), InboundRecord::Failed{message::ErrorCode::Internal}, T0), true, false, T0),
         T0 + 75 * MINUTE - 1},
    };
    // At lastLiveAt, lookup must not answer New, and inProgress lists the record only if it is
    // unfinished. One millisecond later lookup answers New, the listing is empty, and expire
    // removes the record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerFixture f({c.record});
        f.now = c.lastLiveAt;
        // Lookup writes nothing, so calling it first does not renew the record before the listing
        // is checked.
        EXPECT_NE(f.run(f.ledger.lookup(ALICE, twoFiles())), Lookup{Lookup::New{}});
        EXPECT_EQ(f.run(f.ledger.inProgress()).size(), c.record.isFinished() ? 0u : 1u);
        f.now = c.lastLiveAt + 1;
        EXPECT_EQ(f.run(f.ledger.lookup(ALICE, twoFiles())), Lookup{Lookup::New{}});
        EXPECT_TRUE(f.run(f.ledger.inProgress()).empty());
        // expire returns only the in-progress records it removed; a finished record is removed
        // without being reported, yet the store must end empty either way.
        const auto expired = f.run(f.ledger.expire());
        EXPECT_EQ(expired.size(), c.record.isFinished() ? 0u : 1u);
        EXPECT_TRUE(f.store.records().empty());
    }
}

// Both times lie five milliseconds below the int64 maximum, so adding 75 minutes or a day would
// leave the int64 range. The test expects Resume, so the expiry check must not let such a sum wrap
// into a past time.
TEST(InboundLedgerLifetime, AStoredTimeFarInTheFutureDoesNotWrapIntoThePast) {
    InboundRecord record = inProgress(ALICE, twoFiles(), std::numeric_limits<std::int64_t>::max() - 5);
    record.pausedHere = true;
    record.pausedSince = std::numeric_limits<std::int64_t>::max() - 5;
    LedgerFixture f({record});
    // Resume carries the stored record unchanged: lookup neither renews nor clamps its times.
    EXPECT_EQ(f.run(f.ledger.lookup(ALICE, twoFiles())), Lookup{Lookup::Resume{record}});
}

// --- pauses -------------------------------------------------------------------------------------

TEST(InboundLedgerPause, PausingHereKeepsARecordADayAndReleasingRenewsActivity) {
    // With the clock at T0, accepted writes a fresh in-progress record stamped T0.
    LedgerFixture f;
    (void)f.run(f.ledger.accepted(ALICE, twoFiles()));
    // Pausing at T0 sets pausedSince to now but leaves lastActivity as it was.
    EXPECT_TRUE(f.run(f.ledger.pauseHere(ALICE, transfer(1), true)));
    auto record = *f.stored(ALICE, transfer(1));
    EXPECT_TRUE(record.pausedHere);
    EXPECT_EQ(record.pausedSince, T0);
    EXPECT_EQ(record.lastActivity, T0);

    // Releasing the pause an hour later clears pausedSince and renews lastActivity to the release
    // time.
    f.now = T0 + HOUR;
    EXPECT_TRUE(f.run(f.ledger.pauseHere(ALICE, transfer(1), false)));
    record = *f.stored(ALICE, transfer(1));
    EXPECT_FALSE(record.pausedHere);
    EXPECT_EQ(record.pausedSince, std::nullopt);
    EXPECT_EQ(record.lastActivity, T0 + HOUR);

    // After the renewal at T0 + 1h, the short 75-minute lifetime applies. The record is last live
    // at T0 + 2h15m - 1 and is no longer listed at T0 + 2h15m.
    f.now = T0 + 2 * HOUR + 15 * MINUTE - 1;
    EXPECT_EQ(f.run(f.ledger.inProgress()).size(), 1u);
    f.now = T0 + 2 * HOUR + 15 * MINUTE;
    EXPECT_TRUE(f.run(f.ledger.inProgress()).empty());
}

// pausedSince marks when the first flag was raised, and it stays while either flag is still set.
// Releasing one flag neither resets the start nor renews activity; only when the second flag
// clears is pausedSince dropped and lastActivity set to that moment.
TEST(InboundLedgerPause, APauseThatGoesOnUnderTheOtherFlagKeepsItsStart) {
    LedgerFixture f({inProgress(ALICE, twoFiles(), T0)});
    EXPECT_TRUE(f.run(f.ledger.pauseHere(ALICE, transfer(1), true)));
    f.now = T0 + MINUTE;
    // The sender's flag is raised at T0 + 1min, but pausedSince keeps the T0 of the local pause.
    f.run(f.ledger.pausedBySender(ALICE, transfer(1), true));
    auto record = *f.stored(ALICE, transfer(1));
    EXPECT_TRUE(record.pausedHere && record.pausedBySender);
    EXPECT_EQ(record.pausedSince, T0);

    f.now = T0 + 2 * MINUTE;
    // Only the local flag goes down; the sender's hold keeps the record paused from T0.
    EXPECT_TRUE(f.run(f.ledger.pauseHere(ALICE, transfer(1), false)));
    record = *f.stored(ALICE, transfer(1));
    EXPECT_EQ(record.pausedSince, T0);
    EXPECT_EQ(record.lastActivity, T0);

    f.now = T0 + 3 * MINUTE;
    // With both flags down at T0 + 3min, pausedSince clears and activity takes that time.
    f.run(f.ledger.pausedBySender(ALICE, transfer(1), false));
    record = *f.stored(ALICE, transfer(1));
    EXPECT_EQ(record.pausedSince, std::nullopt);
    EXPECT_EQ(record.lastActivity, T0 + 3 * MINUTE);
}

// pauseHere answers true only for a live in-progress record. It saves only when the flag actually
// changes, so setting a flag that is already set answers true with no write.
TEST(InboundLedgerPause, PauseHereAnswersOnlyForALiveRecordInProgressAndWritesOnlyChanges) {
    struct Case {
        const char* name;
        std::optional<InboundRecord> record;
        bool answer;
        int saves;
    };
    InboundRecord alreadyPaused = inProgress(ALICE, twoFiles(), T0);
    alreadyPaused.pausedHere = true;
    alreadyPaused.pausedSince = T0;
    // In "expired", activity at T0 - 75min was last live at T0 - 1, so at T0 the record no longer
    // counts.
    const Case cases[] = {
        {"unknown", std::nullopt, false, 0},
        {"completed", finished(ALICE, twoFiles(), InboundRecord::Completed{}, T0), false, 0},
        {"cancelled", finished(ALICE, twoFiles(), InboundRecord::Cancelled{}, T0), false, 0},
        {"expired", inProgress(ALICE, twoFiles(), T0 - 75 * MINUTE), false, 0},
        {"alreadySo", alreadyPaused, true, 0},
        {"live", inProgress(ALICE, twoFiles(), T0), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InboundRecord> stored;
        if (c.record) stored.push_back(*c.record);
        LedgerFixture f(stored);
        EXPECT_EQ(f.run(f.ledger.pauseHere(ALICE, transfer(1), true)), c.answer);
        EXPECT_EQ(f.store.saves, c.saves);
    }
}

// pausedBySender ignores finished and unknown transfers. Unlike pauseHere, it does not check
// expiry: the record of transfer 2, idle for 80 minutes, still takes the flag. A repeat of the
// same value writes nothing, so the store sees exactly one save.
TEST(InboundLedgerPause, TheSendersHoldIsKeptOnlyForARecordInProgress) {
    LedgerFixture f({finished(ALICE, twoFiles(1), InboundRecord::Completed{}, T0),
                     inProgress(ALICE, twoFiles(2), T0 - 80 * MINUTE)});
    f.run(f.ledger.pausedBySender(ALICE, transfer(1), true));
    // transfer(3) has no record, so nothing is written.
    f.run(f.ledger.pausedBySender(ALICE, transfer(3), true));
    EXPECT_EQ(f.store.saves, 0);
    // No expiry check: the hold of a stale record is still kept.
    f.run(f.ledger.pausedBySender(ALICE, transfer(2), true));
    EXPECT_TRUE(f.stored(ALICE, transfer(2))->pausedBySender);
    f.run(f.ledger.pausedBySender(ALICE, transfer(2), true));
    EXPECT_EQ(f.store.saves, 1);
}

// The stream first yields the present flag, read as false while no record exists. After that it
// yields only when pausedHere of this one key changes. The writes between don't change that flag,
// so the waiting call stays pending.
TEST(InboundLedgerPause, PausedHereEmitsThePresentValueThenOnlyChanges) {
    LedgerFixture f;
    auto stream = f.ledger.pausedHere(ALICE, transfer(1));
    EXPECT_EQ(f.run(stream.next()), std::optional<bool>(false));

    // Starts waiting for the next value without running it to completion; f.loop.idle later runs
    // everything that is ready.
    auto waiting = f.loop.start(stream.next());
    (void)f.run(f.ledger.accepted(ALICE, twoFiles()));
    // stillReceiving rewrites the record, but its pausedHere flag is still false, so nothing is
    // emitted.
    f.run(f.ledger.stillReceiving(ALICE, twoFiles(), 5));
    f.run(f.ledger.pausedBySender(ALICE, transfer(1), true));
    (void)f.run(f.ledger.pauseHere(ALICE, transfer(2), true));
    f.loop.idle();
    EXPECT_FALSE(waiting.done());

    EXPECT_TRUE(f.run(f.ledger.pauseHere(ALICE, transfer(1), true)));
    f.loop.finish(waiting);
    EXPECT_EQ(waiting.result(), std::optional<bool>(true));

    // The flag stays set whatever the state: the stream does not look at it.
    auto next = f.loop.start(stream.next());
    // A lost connection keeps the record in progress with its flags, so the value stays true and
    // nothing is emitted.
    f.run(f.ledger.ended(ALICE, twoFiles(), InboundOutcome::ConnectionLost{}, 5));
    f.loop.idle();
    EXPECT_FALSE(next.done());
    // A cancel by the peer removes the record, as the ending tests show, and a missing record
    // reads as false.
    f.run(f.ledger.ended(ALICE, twoFiles(), InboundOutcome::Cancelled{true}, 0));
    f.loop.finish(next);
    EXPECT_EQ(next.result(), std::optional<bool>(false));
    next.cancel();
}

// records() stays empty until an operation loads the store. Opening the stream and asking for its
// first value is such an operation, so it yields the stored true.
TEST(InboundLedgerPause, PausedHereLoadsTheStoredRecordsBeforeItsFirstValue) {
    InboundRecord held = inProgress(ALICE, twoFiles(), T0);
    held.pausedHere = true;
    held.pausedSince = T0;
    LedgerFixture f({held});
    EXPECT_TRUE(f.ledger.records().value().empty());
    auto stream = f.ledger.pausedHere(ALICE, transfer(1));
    EXPECT_EQ(f.run(stream.next()), std::optional<bool>(true));
    EXPECT_EQ(f.ledger.records().value(), std::vector<InboundRecord>{held});
}

// --- capacity -----------------------------------------------------------------------------------

std::vector<InboundRecord> fullLedger(bool withFinished) {
    std::vector<InboundRecord> records;
    for (unsigned i = 0; i < InboundLedger::MAX_RECORDS; ++i) {
        // Activity spread over the last hour, the oldest in the middle of the store's order.
        const std::int64_t at = T0 - 60 * MINUTE + ((i + 100) % 200) * 10'000;
        const Offer offer = offerOf(transfer(1000 + i), {file("f", 1)});
        // Odd indices finish, so index 101 is the oldest finished record while index 100, the
        // oldest overall, stays in progress.
        if (withFinished && i % 2 == 1) {
            records.push_back(finished(ALICE, offer, InboundRecord::Completed{}, at));
        } else {
            records.push_back(inProgress(ALICE, offer, at, 1));
        }
    }
    return records;
}

// A full ledger admitting one more evicts the oldest finished record, not the older one in
// progress. Only evicted in-progress records are returned, so the result is empty here.
TEST(InboundLedgerCapacity, EvictsTheOldestFinishedRecordFirst) {
    LedgerFixture f(fullLedger(true));
    // Index 100 has the smallest activity but is in progress; 101 is the oldest finished one.
    const auto evicted = f.run(f.ledger.accepted(BOB, twoFiles()));
    EXPECT_TRUE(evicted.empty());
    EXPECT_EQ(f.store.records().size(), InboundLedger::MAX_RECORDS);
    EXPECT_FALSE(f.stored(ALICE, transfer(1101)));
    EXPECT_TRUE(f.stored(ALICE, transfer(1100)));
    EXPECT_TRUE(f.stored(BOB, transfer(1)));
    EXPECT_EQ(f.ledger.records().value().size(), InboundLedger::MAX_RECORDS);
}

// With only in-progress records, the oldest one, index 100, is evicted and returned so that the
// caller can deal with its data.
TEST(InboundLedgerCapacity, WithoutFinishedRecordsEvictsAndReturnsTheOldestInProgress) {
    LedgerFixture f(fullLedger(false));
    const auto evicted = f.run(f.ledger.accepted(BOB, twoFiles()));
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0], fullLedger(false)[100]);
    EXPECT_FALSE(f.stored(ALICE, transfer(1100)));
    EXPECT_EQ(f.store.records().size(), InboundLedger::MAX_RECORDS);
}

// All records share one activity time, so eviction follows the store's order: 1000 first, then
// 1001.
TEST(InboundLedgerCapacity, EqualActivityKeepsTheStoresOrderAndALostConnectionMayOverfillUntilTheNextAdmission) {
    std::vector<InboundRecord> records;
    for (unsigned i = 0; i < InboundLedger::MAX_RECORDS; ++i) {
        records.push_back(inProgress(ALICE, offerOf(transfer(1000 + i), {file("f", 1)}), T0 - HOUR));
    }
    LedgerFixture f(records);
    // ended with a lost connection adds BOB's record without evicting, leaving MAX_RECORDS + 1.
    f.run(f.ledger.ended(BOB, twoFiles(7), InboundOutcome::ConnectionLost{}, 3));
    EXPECT_EQ(f.store.records().size(), InboundLedger::MAX_RECORDS + 1);
    // Admitting transfer 8 raises the count to MAX_RECORDS + 2, so two records go to bring it back
    // to MAX_RECORDS. BOB's transfer 7, the newest, stays.
    const auto evicted = f.run(f.ledger.accepted(BOB, twoFiles(8)));
    ASSERT_EQ(evicted.size(), 2u);
    EXPECT_EQ(evicted[0].transferId(), transfer(1000));
    EXPECT_EQ(evicted[1].transferId(), transfer(1001));
    EXPECT_EQ(f.store.records().size(), InboundLedger::MAX_RECORDS);
    EXPECT_TRUE(f.stored(BOB, transfer(7)));
}

// The Cancelled record from two hours ago has expired, so accepted overwrites it in place with a
// fresh in-progress record at T0. Nothing is evicted, and the old record is not returned.
TEST(InboundLedgerCapacity, AcceptedReplacesAnExpiredRecordOfTheSameKey) {
    LedgerFixture f({finished(ALICE, twoFiles(), InboundRecord::Cancelled{}, T0 - 2 * HOUR)});
    EXPECT_TRUE(f.run(f.ledger.accepted(ALICE, twoFiles())).empty());
    EXPECT_EQ(f.store.records(), std::vector<InboundRecord>{inProgress(ALICE, twoFiles(), T0)});
}

// --- endings ------------------------------------------------------------------------------------

TEST(InboundLedgerEnded, RecordsEachOutcome) {
    using message::DeclineReason;
    using message::ErrorCode;
    InboundRecord paused = inProgress(ALICE, twoFiles(), T0 - HOUR, 4);
    paused.pausedHere = true;
    paused.pausedSince = T0 - HOUR;
    struct Case {
        const char* name;
        std::optional<InboundRecord> before;
        InboundOutcome outcome;
        std::optional<InboundRecord> after;
        const char* nextLookup;
    };
    // Completed, Failed and a local cancel turn the record into a finished one stamped T0. A lost
    // connection makes it in progress at T0 with 9 held bytes, keeping any pause flags and start,
    // even after an earlier cancel. A cancel by the peer removes the record. NotATransfer,
    // Declined and Withdrawn leave it untouched.
    const Case cases[] = {
        {"completed", paused, InboundOutcome::Completed{}, finished(ALICE, twoFiles(), InboundRecord::Completed{}, T0),
         "AlreadyCompleted"},
        {"lostUnknown", std::nullopt, InboundOutcome::ConnectionLost{}, inProgress(ALICE, twoFiles(), T0, 9), "Resume"},
        {"lostPaused", paused, InboundOutcome::ConnectionLost{},
         InboundRecord{ALICE, twoFiles(), InboundRecord::InProgress{}, T0, 9, true, false, T0 - HOUR}, "Resume"},
        {"lostAfterCancel", finished(ALICE, twoFiles(), InboundRecord::Cancelled{}, T0 - HOUR),
         InboundOutcome::ConnectionLost{}, inProgress(ALICE, twoFiles(), T0, 9), "Resume"},
        {"failedHere", paused, InboundOutcome::Failed{ErrorCode::Storage, false},
         finished(ALICE, twoFiles(), InboundRecord::Failed{ErrorCode::Storage}, T0), "Failed"},
        {"failedByPeer", std::nullopt, InboundOutcome::Failed{ErrorCode::SourceChanged, true},
         finished(ALICE, twoFiles(), InboundRecord::Failed{ErrorCode::SourceChanged}, T0), "Failed"},
        {"cancelledHere", paused, InboundOutcome::Cancelled{false},
         finished(ALICE, twoFiles(), InboundRecord::Cancelled{}, T0), "Cancelled"},
        {"cancelledByPeer", paused, InboundOutcome::Cancelled{true}, std::nullopt, "New"},
        {"notATransfer", paused, InboundOutcome::NotATransfer{}, paused, "Resume"},
        {"declined", paused, InboundOutcome::Declined{DeclineReason::Busy}, paused, "Resume"},
        {"withdrawn", paused, InboundOutcome::Withdrawn{}, paused, "Resume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InboundRecord> stored;
        if (c.before) stored.push_back(*c.before);
        LedgerFixture f(stored);
        // The same held count of 9 is passed for every outcome; only a lost connection keeps it.
        f.run(f.ledger.ended(ALICE, twoFiles(), c.outcome, 9));
        EXPECT_EQ(f.stored(ALICE, transfer(1)), c.after);
        // The next lookup shows what a later resume of the same offer would get.
        EXPECT_EQ(kindOf(f.run(f.ledger.lookup(ALICE, twoFiles()))), c.nextLookup);
    }
}

// cancelledWhileIdle acts only on a live in-progress record. It returns the record as it was
// before and stores a Cancelled copy stamped now with no held bytes.
TEST(InboundLedgerEnded, CancelledWhileIdleTurnsOnlyALiveRecordInProgress) {
    InboundRecord running = inProgress(ALICE, twoFiles(1), T0 - MINUTE, 50);
    running.pausedHere = true;
    running.pausedSince = T0 - MINUTE;
    // Activity 75 minutes before T0 makes this record expired at T0.
    const InboundRecord stale = inProgress(ALICE, twoFiles(2), T0 - 75 * MINUTE, 50);
    const InboundRecord done = finished(ALICE, twoFiles(3), InboundRecord::Completed{}, T0);
    LedgerFixture f({running, stale, done});

    EXPECT_EQ(f.run(f.ledger.cancelledWhileIdle(ALICE, transfer(1))), running);
    InboundRecord cancelled = running;
    cancelled.state = InboundRecord::Cancelled{};
    cancelled.lastActivity = T0;
    // The pause flags and pausedSince of the running record carry over into the cancelled copy
    // unchanged.
    cancelled.heldBytes = 0;
    EXPECT_EQ(f.stored(ALICE, transfer(1)), cancelled);

    // Expired, finished and unknown transfers are each answered with nullopt and written nowhere;
    // only the first call saved.
    EXPECT_EQ(f.run(f.ledger.cancelledWhileIdle(ALICE, transfer(2))), std::nullopt);
    EXPECT_EQ(f.run(f.ledger.cancelledWhileIdle(ALICE, transfer(3))), std::nullopt);
    EXPECT_EQ(f.run(f.ledger.cancelledWhileIdle(ALICE, transfer(4))), std::nullopt);
    EXPECT_EQ(f.store.saves, 1);
    EXPECT_EQ(f.stored(ALICE, transfer(2)), stale);
    // The stale record is still in progress when expire removes it, so expire returns it.
    EXPECT_EQ(f.run(f.ledger.expire()), std::vector<InboundRecord>{stale});
}

// mismatched turns an in-progress record into Failed with InvalidMessage, held bytes 0 and
// activity now, and answers true. Given a record that is no longer in progress, it answers false
// and writes nothing.
TEST(InboundLedgerEnded, MismatchedFailsOnlyARecordInProgress) {
    const InboundRecord running = inProgress(ALICE, twoFiles(1), T0 - MINUTE, 50);
    LedgerFixture f({running});
    EXPECT_TRUE(f.run(f.ledger.mismatched(running)));
    const auto failed = *f.stored(ALICE, transfer(1));
    EXPECT_EQ(failed.state, InboundRecord::State{InboundRecord::Failed{message::ErrorCode::InvalidMessage}});
    EXPECT_EQ(failed.heldBytes, 0);
    EXPECT_EQ(failed.lastActivity, T0);
    EXPECT_FALSE(f.run(f.ledger.mismatched(failed)));
    EXPECT_EQ(f.store.saves, 1);
}

// stillReceiving sets the held bytes to the given total and renews activity, but only for a record
// in progress. gaveAway subtracts without renewing activity and stops at zero.
TEST(InboundLedgerEnded, StillReceivingAndGaveAwayAdjustTheHeldBytes) {
    LedgerFixture f({inProgress(ALICE, twoFiles(1), T0 - HOUR, 50),
                     finished(ALICE, twoFiles(2), InboundRecord::Completed{}, T0 - HOUR)});
    // Activity T0 - 1h becomes T0, and the held bytes go from 50 to 80.
    f.run(f.ledger.stillReceiving(ALICE, twoFiles(1), 80));
    EXPECT_EQ(f.stored(ALICE, transfer(1)), inProgress(ALICE, twoFiles(1), T0, 80));
    f.run(f.ledger.stillReceiving(ALICE, twoFiles(2), 80));
    f.run(f.ledger.stillReceiving(ALICE, twoFiles(3), 80));
    EXPECT_EQ(f.store.saves, 1);

    f.now = T0 + MINUTE;
    // 80 - 30 = 50. The clock moved to T0 + 1min, but lastActivity stays T0.
    f.run(f.ledger.gaveAway(ALICE, transfer(1), 30));
    EXPECT_EQ(f.stored(ALICE, transfer(1)), inProgress(ALICE, twoFiles(1), T0, 50));
    // Taking 51 from 50 gives 0, not a negative count.
    f.run(f.ledger.gaveAway(ALICE, transfer(1), 51));
    EXPECT_EQ(f.stored(ALICE, transfer(1))->heldBytes, 0);
    // A finished record still gives away, and nothing else of it changes.
    f.run(f.ledger.gaveAway(ALICE, transfer(2), 1));
    EXPECT_EQ(f.stored(ALICE, transfer(2)), finished(ALICE, twoFiles(2), InboundRecord::Completed{}, T0 - HOUR));
    // Saves: stillReceiving 1, the two gaveAway calls on transfer 1 make 3, and the finished
    // record a 4th, though it compares equal afterwards. Unknown transfer 9 writes nothing.
    f.run(f.ledger.gaveAway(ALICE, transfer(9), 1));
    EXPECT_EQ(f.store.saves, 4);
}

// --- listings -----------------------------------------------------------------------------------

TEST(InboundLedgerListing, ListsExpiresAndForgetsBySenderAndState) {
    const InboundRecord aliceRunning = inProgress(ALICE, twoFiles(1), T0);
    const InboundRecord aliceStale = inProgress(ALICE, twoFiles(2), T0 - 2 * HOUR);
    const InboundRecord aliceDone = finished(ALICE, twoFiles(3), InboundRecord::Completed{}, T0);
    const InboundRecord bobRunning = inProgress(BOB, twoFiles(4), T0);
    const InboundRecord bobOldDone = finished(BOB, twoFiles(5), InboundRecord::Completed{}, T0 - 2 * HOUR);
    LedgerFixture f({aliceRunning, aliceStale, aliceDone, bobRunning, bobOldDone});

    // inProgressFrom returns only live in-progress records of one sender; inProgress returns keys
    // across all senders.
    EXPECT_EQ(f.run(f.ledger.inProgressFrom(ALICE)), std::vector<InboundRecord>{aliceRunning});
    const std::vector<InboundTransferKey> keys{{ALICE, transfer(1)}, {BOB, transfer(4)}};
    EXPECT_EQ(f.run(f.ledger.inProgress()), keys);

    // An expired record in progress is still forgotten and answered.
    EXPECT_EQ(f.run(f.ledger.forget(ALICE)), (std::vector<InboundRecord>{aliceRunning, aliceStale}));
    EXPECT_EQ(f.store.records(), (std::vector<InboundRecord>{bobRunning, bobOldDone}));

    // expire removes bobOldDone but, since it is finished, returns nothing. The published list
    // follows the store.
    EXPECT_TRUE(f.run(f.ledger.expire()).empty());
    EXPECT_EQ(f.store.records(), std::vector<InboundRecord>{bobRunning});
    EXPECT_EQ(f.ledger.records().value(), std::vector<InboundRecord>{bobRunning});
}

// --- the published list, failures, serialisation ------------------------------------------------

TEST(InboundLedgerRecords, IsLoadedByTheFirstOperationAndAWrittenRecordMovesToTheEnd) {
    const InboundRecord first = inProgress(ALICE, twoFiles(1), T0);
    const InboundRecord second = inProgress(ALICE, twoFiles(2), T0);
    LedgerFixture f({first, second});
    EXPECT_TRUE(f.ledger.records().value().empty());
    EXPECT_EQ(f.run(f.ledger.inProgress()).size(), 2u);
    EXPECT_EQ(f.ledger.records().value(), (std::vector<InboundRecord>{first, second}));
    // Rewriting a record removes it from its place and appends it, so transfer 1 now comes after
    // transfer 2.
    f.run(f.ledger.stillReceiving(ALICE, twoFiles(1), 3));
    EXPECT_EQ(f.ledger.records().value(), (std::vector<InboundRecord>{second, *f.stored(ALICE, transfer(1))}));
}

// failNext makes the next store call throw. The exception leaves accepted, and records() then
// still equals the store, so the ledger does not publish a change the store never made.
TEST(InboundLedgerRecords, AStoreFailurePassesOnLeavesTheListAsTheStoreIsAndReleasesTheLock) {
    LedgerFixture f({inProgress(ALICE, twoFiles(1), T0)});
    (void)f.run(f.ledger.inProgress());
    f.store.failNext(std::make_exception_ptr(StorageException("disk gone")));
    EXPECT_THROW(f.run(f.ledger.accepted(BOB, twoFiles(2))), StorageException);
    EXPECT_EQ(f.ledger.records().value(), f.store.records());
    // The lock was released: the next operation runs.
    EXPECT_EQ(f.run(f.ledger.accepted(BOB, twoFiles(2))).size(), 0u);
    EXPECT_EQ(f.ledger.records().value(), f.store.records());

    // A failed first load leaves the ledger unloaded; the next operation loads it.
    LedgerFixture g({inProgress(ALICE, twoFiles(1), T0)});
    g.store.failNext(std::make_exception_ptr(StorageException("unreadable")));
    EXPECT_THROW(g.run(g.ledger.inProgress()), StorageException);
    // The failed load did not mark the ledger as loaded, so this call reads the store again and
    // finds the record.
    EXPECT_EQ(g.run(g.ledger.inProgress()).size(), 1u);
    EXPECT_EQ(g.ledger.records().value().size(), 1u);
}

// All three of ALICE's records are two hours idle, so both forget(ALICE) and expire erase those
// three and leave BOB's live one.
TEST(InboundLedgerRecords, AStoreFailureAmidErasuresPublishesWhatTheStoreDidErase) {
    struct Case {
        std::string_view name;
        // Each case erases through one ledger call and returns the records it reports.
        std::function<asio::awaitable<std::vector<InboundRecord>>(InboundLedger&)> erase;
    };
    const Case cases[] = {
        {"forget", [](InboundLedger& ledger) { return ledger.forget(ALICE); }},
        {"expire", [](InboundLedger& ledger) { return ledger.expire(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerFixture f({inProgress(ALICE, twoFiles(1), T0 - 2 * HOUR), inProgress(ALICE, twoFiles(2), T0 - 2 * HOUR),
                         inProgress(ALICE, twoFiles(3), T0 - 2 * HOUR), inProgress(BOB, twoFiles(4), T0)});
        (void)f.run(f.ledger.inProgressFrom(BOB));
        // The listing and the first removal pass; the second removal fails.
        f.store.failNext(std::make_exception_ptr(StorageException("disk gone")), 2);
        EXPECT_THROW((void)f.run(c.erase(f.ledger)), StorageException);
        // One removal passed, so four records became three, and records() must match the store,
        // not the list as it was before or the list the ledger meant to reach.
        EXPECT_EQ(f.store.records().size(), 3u);
        EXPECT_EQ(f.ledger.records().value(), f.store.records());
    }
}

// A record's offer is held by a shared handle: the stored and the published record point at one
// offer. Dereferencing gives no lvalue reference, so no record can change the shared offer;
// assigning a new offer to one copy replaces only that copy's handle.
TEST(InboundLedgerRecords, CopiesOfARecordShareOneOfferThatAChangeToOneCopyLeavesAlone) {
    LedgerFixture f;
    EXPECT_TRUE(f.run(f.ledger.accepted(ALICE, twoFiles(1))).empty());
    const InboundRecord published = f.ledger.records().value().back();
    // The stored record and the published one hold the same offer, not two copies of it.
    EXPECT_TRUE(published.offer.sharedWith(f.stored(ALICE, transfer(1))->offer));
    // Checked at compile time: *offer does not yield an lvalue reference.
    static_assert(!std::is_lvalue_reference_v<decltype(*published.offer)>,
                  "a shared offer cannot be changed through any of its records");

    const Offer otherItems = offerOf(transfer(1), {file("c.txt", 30)});
    InboundRecord changed = published;
    changed.offer = otherItems;
    // The assignment to changed left the published copy's offer and the stored one as they were.
    EXPECT_EQ(*published.offer, twoFiles(1));
    // Record equality looks at offer content, so the changed copy differs.
    EXPECT_NE(changed, published);
    EXPECT_EQ(*f.stored(ALICE, transfer(1))->offer, twoFiles(1));

    // The ledger replaces the record's offer; copies taken before keep the one they had.
    f.run(f.ledger.ended(ALICE, otherItems, InboundOutcome::ConnectionLost{}, 0));
    EXPECT_EQ(*published.offer, twoFiles(1));
    EXPECT_EQ(*f.stored(ALICE, transfer(1))->offer, otherItems);
    EXPECT_EQ(*f.ledger.records().value().back().offer, otherItems);
}

// Record equality compares the whole offer, media type included, while lookup ignores media types.
TEST(InboundLedgerRecords, RecordsCompareByTheContentOfTheirOffers) {
    const InboundRecord record = inProgress(ALICE, twoFiles(1), T0);
    EXPECT_EQ(record, inProgress(ALICE, twoFiles(1), T0));
    Offer otherMediaType = twoFiles(1);
    otherMediaType.items[1].mediaType = "application/octet-stream";
    EXPECT_NE(record, inProgress(ALICE, otherMediaType, T0));
    EXPECT_NE(record, inProgress(ALICE, twoFiles(2), T0));
}

// The gate holds the first store call open, so the second gaveAway must wait. If both read 100
// before writing, one subtraction would be lost; serialised, 100 - 30 - 20 = 50.
TEST(InboundLedgerRecords, OperationsRunOneAtATimeSoNoUpdateIsLost) {
    LedgerFixture f({inProgress(ALICE, twoFiles(1), T0, 100)});
    async::Signal gate;
    f.store.gate(&gate);
    auto first = f.loop.start(f.ledger.gaveAway(ALICE, transfer(1), 30));
    auto second = f.loop.start(f.ledger.gaveAway(ALICE, transfer(1), 20));
    f.loop.idle();
    // Only the first is inside the store; the second waits for the ledger's lock.
    EXPECT_EQ(f.store.calls, 1);
    // Clears the gate before releasing it, so later store calls pass straight through.
    f.store.gate(nullptr);
    gate.complete();
    f.loop.finish(first);
    f.loop.finish(second);
    first.result();
    second.result();
    EXPECT_EQ(f.stored(ALICE, transfer(1))->heldBytes, 50);
}

// The second operation is cancelled while it is still waiting for the ledger's lock.
TEST(InboundLedgerRecords, ACancelWhileWaitingForTheLockRunsNothing) {
    LedgerFixture f({inProgress(ALICE, twoFiles(1), T0, 100)});
    async::Signal gate;
    f.store.gate(&gate);
    auto first = f.loop.start(f.ledger.gaveAway(ALICE, transfer(1), 30));
    auto second = f.loop.start(f.ledger.gaveAway(ALICE, transfer(1), 20));
    f.loop.idle();
    second.cancel();
    f.loop.idle();
    // The cancelled call ends as cancelled without touching the record, so only the first
    // subtraction applies: 100 - 30 = 70.
    EXPECT_TRUE(test::endedCancelled(second));
    f.store.gate(nullptr);
    gate.complete();
    f.loop.finish(first);
    EXPECT_EQ(f.stored(ALICE, transfer(1))->heldBytes, 70);
    // A later operation still runs, so the cancelled waiter did not leave the lock taken.
    EXPECT_EQ(f.run(f.ledger.inProgress()).size(), 1u);
}

}  // namespace
}  // namespace twn::core::admission::ledger_test
