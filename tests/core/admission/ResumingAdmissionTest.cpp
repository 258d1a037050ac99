/*
 * Tests ResumingAdmission, which decides on an incoming offer by first asking InboundLedger about
 * it. It resumes, refuses or fails offers that have records, hands new ones to an offer policy,
 * opens accepted transfers in inbound storage, and wraps them in a Recorded transfer that reports
 * progress and endings back to the ledger. AdmissionFixture adds memory storage, a fixed policy, a
 * recording transfer lock and a mayResume callback to LedgerFixture. Further tests cover
 * discarding evicted transfers, taking over partial files from the sender's earlier unfinished
 * transfers under their locks, the Recorded transfer's held totals and write timing, and withdrawn
 * resumes.
 */
#include "InboundLedgerFixture.hpp"

#include "core/admission/ResumingAdmission.hpp"
#include "core/admission/StorageException.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "support/FixedOfferPolicy.hpp"
#include "support/MemoryInboundStorage.hpp"
#include "support/RecordingTransferLock.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace twn::core::admission::ledger_test {
namespace {

using message::DeclineReason;
using message::ErrorCode;
using message::HeldDone;
using message::HeldItem;
using message::HeldPartial;
using Recorded = ResumingAdmission::Recorded;
using AlreadyStored = ResumingAdmission::AlreadyStored;

// Fills a 32-byte public key with one seed byte and builds the peer from it through the platform
// crypto provider, so equal seeds give the same device id.
channel::Peer peerOf(std::uint8_t seed) {
    std::array<std::uint8_t, 32> key{};
    key.fill(seed);
    return channel::Peer::fromPublicKey(crypto::platformCryptoProvider(), key);
}

const channel::Peer PEER = peerOf(1);
// Records keyed by SENDER belong to PEER, the peer passed to every decide call.
const DeviceId SENDER = PEER.deviceId();
// One hello used for every decision; no test here varies it.
const message::Hello HELLO{"Phone", "android", "1.0", 65536, {ItemKind::File, ItemKind::Text}};

// A fixed modification time; MODIFIED + 1 gives a different time for the second photo.
constexpr std::int64_t MODIFIED = 1'700'000'000'000;

struct AdmissionFixture : LedgerFixture {
    using LedgerFixture::LedgerFixture;

    // Stands in for the check of whether a sender may go on with its transfers. It records every
    // device asked about and answers resumeAllowed.
    asio::awaitable<bool> mayResume(DeviceId id) {
        mayResumeAsked.push_back(id);
        co_return resumeAllowed;
    }

    // Runs the admission's decision to completion with PEER and HELLO.
    Decision decide(Offer offer) { return run(admission.decide(PEER, HELLO, std::move(offer))); }
    template <class T>
    std::shared_ptr<T> accepted(const Decision& decision) {
        const auto* accept = std::get_if<Decision::Accept>(&decision);
        if (accept == nullptr) throw std::runtime_error("not accepted: " + toString(decision));
        auto transfer = std::dynamic_pointer_cast<T>(accept->transfer);
        if (!transfer) throw std::runtime_error("accepted with another kind of transfer");
        return transfer;
    }

    test::MemoryInboundStorage storage;
    test::FixedOfferPolicy policy;
    test::RecordingTransferLock lock;
    bool resumeAllowed = true;
    std::vector<DeviceId> mayResumeAsked;
    // Declared after storage, policy, lock and the resume fields, and the ledger comes from the
    // base, so all of them exist before the admission takes them.
    ResumingAdmission admission{ledger, storage, policy, [this](DeviceId id) { return mayResume(std::move(id)); },
                                lock};
};

// Two photos with modification times one apart; only the first has a media type.
Offer photos(unsigned id) {
    return offerOf(transfer(id), {file("a.jpg", 100, MODIFIED, "image/jpeg"), file("b.jpg", 200, MODIFIED + 1)});
}

// --- the ledger's answers -----------------------------------------------------------------------

TEST(ResumingAdmission, ABlockedSendersResumeIsNotAllowedAndLeavesRecordAndDataAlone) {
    const InboundRecord record = inProgress(SENDER, photos(1), T0 - MINUTE, 40);
    AdmissionFixture f({record});
    // 40 bytes of item 0 are held, matching the record's held count.
    f.storage.holdPartial(SENDER, transfer(1), 0, 40);
    f.resumeAllowed = false;

    EXPECT_EQ(f.decide(photos(1)), Decision{Decision::Decline{DeclineReason::NotAllowed}});
    EXPECT_EQ(f.mayResumeAsked, std::vector<DeviceId>{SENDER});
    EXPECT_EQ(f.store.records(), std::vector<InboundRecord>{record});
    // An empty storage log means nothing was opened or discarded.
    EXPECT_EQ(f.storage.log(), "");
    EXPECT_EQ(f.storage.partialsOf(SENDER, transfer(1)), (std::map<std::int32_t, std::int64_t>{{0, 40}}));
    EXPECT_TRUE(f.policy.asked.empty());
}

// A live in-progress record resumes: storage opens the transfer in resume mode, and the held total
// starts from the record's 40 bytes. Neither the policy nor the transfer lock is consulted.
TEST(ResumingAdmission, AResumeOpensTheHeldDataAndStartsFromTheRecordsHeldBytes) {
    AdmissionFixture f({inProgress(SENDER, photos(1), T0 - MINUTE, 40)});
    f.storage.holdPartial(SENDER, transfer(1), 0, 40);
    auto transfer1 = f.accepted<Recorded>(f.decide(photos(1)));
    EXPECT_EQ(f.storage.log(), "open(1,resume)");
    EXPECT_EQ(transfer1->heldTotal(), 40);
    EXPECT_TRUE(f.policy.asked.empty());
    EXPECT_TRUE(f.lock.requests.empty());
}

// Records whose offer is finished or no longer matches are answered from the ledger without asking
// the policy.
TEST(ResumingAdmission, AnswersFinishedAndChangedTransfersFromTheLedger) {
    struct Case {
        const char* name;
        InboundRecord record;
        Offer offered;
        Decision expected;
        const char* storageLog;
        std::optional<InboundRecord::State> stateAfter;
    };
    // Same transfer id, but the first file's size is 101 instead of 100, so lookup reports a
    // mismatch.
    const Offer changed = offerOf(transfer(1), {file("a.jpg", 101, MODIFIED)});
    // A cancelled record is declined as Cancelled, and a failed one fails with its stored code. A
    // changed offer fails with InvalidMessage either way. Only a changed record in progress is
    // marked Failed and has its data discarded; a completed one keeps its state.
    const Case cases[] = {
        {"cancelled", finished(SENDER, photos(1), InboundRecord::Cancelled{}, T0), photos(1),
         Decision::Decline{DeclineReason::Cancelled}, "", InboundRecord::Cancelled{}},
        {"failed", finished(SENDER, photos(1), InboundRecord::Failed{ErrorCode::SourceChanged}, T0), photos(1),
         Decision::Failed{ErrorCode::SourceChanged}, "", InboundRecord::Failed{ErrorCode::SourceChanged}},
        // A changed transfer in progress can never resume: its record fails, then its data goes.
        {"changedInProgress", inProgress(SENDER, photos(1), T0, 40), changed,
         Decision::Failed{ErrorCode::InvalidMessage}, "discard(1)", InboundRecord::Failed{ErrorCode::InvalidMessage}},
        {"changedCompleted", finished(SENDER, photos(1), InboundRecord::Completed{}, T0), changed,
         Decision::Failed{ErrorCode::InvalidMessage}, "", InboundRecord::Completed{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdmissionFixture f({c.record});
        EXPECT_EQ(f.decide(c.offered), c.expected);
        EXPECT_EQ(f.storage.log(), c.storageLog);
        // stateAfter is compared to the stored record's state.
        EXPECT_EQ(f.stored(SENDER, transfer(1))->state, c.stateAfter);
        EXPECT_TRUE(f.policy.asked.empty());
    }
}

// An offer already completed is accepted as AlreadyStored. It reports every item as done, and any
// attempt to write data throws. Holds and endings are accepted but write nothing to the ledger.
TEST(ResumingAdmission, ACompletedTransferIsAcceptedAsAllHeldAndStoresNothing) {
    AdmissionFixture f({finished(SENDER, photos(1), InboundRecord::Completed{}, T0)});
    auto done = f.accepted<AlreadyStored>(f.decide(photos(1)));
    EXPECT_EQ(f.storage.log(), "");
    EXPECT_EQ(f.run(done->held()), (std::vector<HeldItem>{HeldDone{0}, HeldDone{1}}));
    EXPECT_EQ(f.run(done->pausedHere().next()), std::optional<bool>(false));
    // Each attempt makes one write call; reaching ADD_FAILURE means that call returned instead of
    // throwing.
    for (auto attempt : {0, 1, 2}) {
        SCOPED_TRACE(attempt);
        const std::array<std::uint8_t, 1> byte{7};
        try {
            if (attempt == 0) f.run(done->begin(0, 0));
            if (attempt == 1) f.run(done->append(byte));
            if (attempt == 2) f.run(done->store(0));
            ADD_FAILURE() << "no failure";
        } catch (const StorageException& e) {
            EXPECT_STREQ(e.what(), "transfer already completed");
            // The exception carries no nested cause.
            EXPECT_EQ(e.cause(), nullptr);
        }
    }
    // Neither the sender's hold nor the end reaches the store: the save count stays zero.
    f.run(done->pausedBySender(true));
    f.run(done->end(InboundOutcome::Completed{}));
    EXPECT_EQ(f.store.saves, 0);
}

// A directory that knows a fixed set of devices.
class FixedDirectory : public DeviceDirectory {
public:
    // Answers from the map; an id not in it gives nullopt.
    asio::awaitable<std::optional<KnownDevice>> find(DeviceId id) override {
        const auto found = devices.find(id);
        co_return found == devices.end() ? std::nullopt : std::optional<KnownDevice>(found->second);
    }
    // The other directory calls do nothing; the tests only use find.
    asio::awaitable<void> remember(DeviceId, std::vector<std::uint8_t>, std::string) override { co_return; }
    asio::awaitable<void> seen(DeviceId, std::string) override { co_return; }
    asio::awaitable<bool> isNameUsedByAnother(DeviceId, std::string) override { co_return false; }

    std::map<DeviceId, KnownDevice> devices;
};

// knownAndNotBlocked builds a resume check from the directory. Device 'a' has all flags false and
// is allowed; 'b', with its first two flags set, is refused; 'c' is not in the directory and is
// refused.
TEST(ResumingAdmission, OnlyAKnownSenderThatIsNotBlockedMayGoOnWithItsTransfers) {
    FixedDirectory directory;
    directory.devices[device('a')] = KnownDevice{"Phone", false, false, false, false};
    directory.devices[device('b')] = KnownDevice{"Tablet", true, true, false, false};
    const auto mayResume = ResumingAdmission::knownAndNotBlocked(directory);
    test::TestLoop loop;
    EXPECT_TRUE(loop.run(mayResume(device('a'))));
    EXPECT_FALSE(loop.run(mayResume(device('b'))));
    EXPECT_FALSE(loop.run(mayResume(device('c'))));

    // A sender the user forgot cannot resume what it left, and its record and data stay until
    // they expire.
    const InboundRecord record = inProgress(SENDER, photos(1), T0 - MINUTE, 40);
    LedgerFixture f({record});
    test::MemoryInboundStorage storage;
    storage.holdPartial(SENDER, transfer(1), 0, 40);
    test::FixedOfferPolicy policy;
    test::RecordingTransferLock lock;
    ResumingAdmission admission(f.ledger, storage, policy, ResumingAdmission::knownAndNotBlocked(directory), lock);
    // The decline leaves the record and the partial data untouched; the storage log stays empty.
    EXPECT_EQ(f.run(admission.decide(PEER, HELLO, photos(1))), Decision{Decision::Decline{DeclineReason::NotAllowed}});
    EXPECT_EQ(f.store.records(), std::vector<InboundRecord>{record});
    EXPECT_EQ(storage.log(), "");
}

// --- new offers ---------------------------------------------------------------------------------

TEST(ResumingAdmission, ANewOfferThePolicyDeclinesLeavesLedgerAndStorageUntouched) {
    AdmissionFixture f;
    f.policy.answer = DeclineReason::Rejected;
    EXPECT_EQ(f.decide(photos(1)), Decision{Decision::Decline{DeclineReason::Rejected}});
    EXPECT_EQ(f.policy.asked, std::vector<Offer>{photos(1)});
    EXPECT_EQ(f.storage.log(), "");
    EXPECT_TRUE(f.store.records().empty());
}

// The Cancelled record is two hours old and expired, so lookup treats the offer as new. The
// transfer opens fresh, with no resume mode, and the record is replaced by an in-progress one at
// T0 with nothing held.
TEST(ResumingAdmission, ANewOfferIsOpenedAndEnteredAsFreshWhateverAStaleRecordSaid) {
    AdmissionFixture f({finished(SENDER, photos(1), InboundRecord::Cancelled{}, T0 - 2 * HOUR)});
    auto fresh = f.accepted<Recorded>(f.decide(photos(1)));
    EXPECT_EQ(f.storage.log(), "open(1)");
    EXPECT_EQ(f.store.records(), std::vector<InboundRecord>{inProgress(SENDER, photos(1), T0)});
    EXPECT_EQ(fresh->heldTotal(), 0);
    // The Recorded transfer wraps exactly the inner transfer that storage opened first.
    EXPECT_EQ(fresh->inner(), f.storage.opened.at(0));
}

// The policy waits on a signal that is never completed. Cancelling during that wait ends the
// decision as cancelled, before any open or record.
TEST(ResumingAdmission, ACancelWhileThePolicyWaitsOpensAndEntersNothing) {
    AdmissionFixture f;
    async::Signal user;
    f.policy.gate = &user;
    auto deciding = f.loop.start(f.admission.decide(PEER, HELLO, photos(1)));
    f.loop.idle();
    deciding.cancel();
    f.loop.idle();
    EXPECT_TRUE(test::endedCancelled(deciding));
    EXPECT_EQ(f.storage.log(), "");
    EXPECT_TRUE(f.store.records().empty());
}

// Once storage has opened the transfer, the ledger write is held back, and the decision is
// cancelled during it. The decision still completes with Accept, so the caller has a transfer to
// end; ending it with a local cancel records Cancelled.
TEST(ResumingAdmission, OnceThePolicySaidYesTheAdmissionFinishesSoItsTransferCanBeEnded) {
    AdmissionFixture f;
    async::Signal slowStore;
    // The ledger turns slow once the storage has opened the transfer.
    f.storage.onCall = [&](const std::string& call) {
        // rfind with position 0 tests whether the call starts with "open".
        if (call.rfind("open", 0) == 0) f.store.gate(&slowStore);
    };
    auto deciding = f.loop.start(f.admission.decide(PEER, HELLO, photos(1)));
    f.loop.idle();
    ASSERT_EQ(f.storage.log(), "open(1)");
    deciding.cancel();
    f.loop.idle();
    f.store.gate(nullptr);
    slowStore.complete();
    f.loop.finish(deciding);
    // The conversation that cancelled ends the transfer it did not use; a local cancel is then
    // recorded, so the sender cannot resume what the user stopped.
    auto unused = f.accepted<Recorded>(deciding.result());
    f.run(unused->end(InboundOutcome::Cancelled{false}));
    EXPECT_EQ(f.stored(SENDER, transfer(1))->state, InboundRecord::State{InboundRecord::Cancelled{}});
}

// MAX_RECORDS records of device 'c', with activity T0 - HOUR + i, so transfer 1000 is the oldest
// and 1001 next.
TEST(ResumingAdmission, EvictedTransfersAreDiscardedBeforeTheAcceptUnlessTheirSessionIsLive) {
    std::vector<InboundRecord> full;
    for (unsigned i = 0; i < InboundLedger::MAX_RECORDS; ++i) {
        full.push_back(inProgress(device('c'), offerOf(transfer(1000 + i), {file("f", 1)}), T0 - HOUR + i));
    }
    AdmissionFixture f(full);
    // The new record pushes out two: the oldest is live and keeps its data, the next is discarded.
    f.run(f.ledger.ended(device('d'), photos(9), InboundOutcome::ConnectionLost{}, 0));
    // Marks transfer 1000 as having a running session.
    f.lock.busy.insert({device('c'), transfer(1000)});
    f.storage.onCall = [&](const std::string& call) {
        if (call.rfind("discard", 0) == 0) {
            // Any discard must happen inside a transfer lock.
            EXPECT_EQ(f.lock.running, 1);
        }
    };
    // Both evicted keys go to the lock in eviction order, as the recorded requests show. Only
    // 1001, which is not busy, has its data discarded; 1000 keeps its data. The ledger ends at
    // MAX_RECORDS.
    auto transfer1 = f.accepted<Recorded>(f.decide(photos(1)));
    EXPECT_EQ(f.storage.callsOf("discard"), std::vector<std::string>{"discard(3e9)"});
    using Request = std::pair<InboundTransferKey, bool>;
    EXPECT_EQ(f.lock.requests,
              (std::vector<Request>{{{device('c'), transfer(1000)}, false}, {{device('c'), transfer(1001)}, true}}));
    EXPECT_EQ(f.store.records().size(), InboundLedger::MAX_RECORDS);
}

// --- taking over earlier partials ---------------------------------------------------------------

struct Earlier {
    // Transfer id of an earlier transfer of SENDER.
    unsigned id;
    std::int64_t lastActivity;
    std::vector<OfferItem> items;
    // Item index mapped to the partial bytes held for it; their sum becomes the record's held
    // count.
    std::map<std::int32_t, std::int64_t> partials;
};

// Earlier unfinished transfers of the sender, with their records and their partial data.
void withEarlier(AdmissionFixture& f, const std::vector<Earlier>& earlier) {
    for (const auto& e : earlier) {
        std::int64_t held = 0;
        for (const auto& [index, bytes] : e.partials) {
            held += bytes;
            f.storage.holdPartial(SENDER, transfer(e.id), index, bytes);
        }
        f.run(f.store.save(inProgress(SENDER, offerOf(transfer(e.id), e.items), e.lastActivity, held)));
    }
    f.store.saves = 0;
    // Every move happens inside the earlier transfer's lock.
    f.storage.onCall = [&f](const std::string& call) {
        if (call.rfind("move", 0) == 0) {
            EXPECT_EQ(f.lock.running, 1) << call;
        }
    };
}

// The photo is offered four times. Transfer 4 holds 60 bytes of its item 1, and transfers 2 and 3
// hold 30 each. Item 0 takes the 60, item 1 takes transfer 3's 30 (one minute idle beats three),
// item 2 takes transfer 2's, and item 3 finds none left.
TEST(ResumingAdmissionAdoption, TakesTheLargerPartialThenTheMoreRecentAndLowersItsHeldBytes) {
    const OfferItem photo = file("a.jpg", 100, MODIFIED);
    AdmissionFixture f;
    withEarlier(f, {
                       {2, T0 - 3 * MINUTE, {photo, file("x", 5)}, {{0, 30}, {1, 2}}},
                       {3, T0 - 1 * MINUTE, {photo}, {{0, 30}}},
                       {4, T0 - 2 * MINUTE, {file("y", 5), photo}, {{1, 60}}},
                   });
    const Offer offer = offerOf(transfer(1), {photo, photo, photo, photo});
    (void)f.accepted<Recorded>(f.decide(offer));

    // Item 0 takes the largest, item 1 the more recent of the two equal ones, item 2 the last,
    // item 3 finds none left.
    EXPECT_EQ(f.storage.callsOf("move"),
              (std::vector<std::string>{"move(4:1->1:0)", "move(3:0->1:1)", "move(2:0->1:2)"}));
    // The new transfer now holds 60, 30 and 30 bytes for its items 0 to 2.
    EXPECT_EQ(f.storage.partialsOf(SENDER, transfer(1)),
              (std::map<std::int32_t, std::int64_t>{{0, 60}, {1, 30}, {2, 30}}));
    // Each source's held count drops by what was moved: transfer 2 had 30 + 2 and keeps the 2
    // bytes of "x"; transfers 3 and 4 drop to 0.
    EXPECT_EQ(f.stored(SENDER, transfer(2))->heldBytes, 2);
    EXPECT_EQ(f.stored(SENDER, transfer(3))->heldBytes, 0);
    EXPECT_EQ(f.stored(SENDER, transfer(4))->heldBytes, 0);
    // The earlier records stay in progress, and their activity does not change.
    EXPECT_EQ(f.stored(SENDER, transfer(3))->lastActivity, T0 - MINUTE);
    // Each earlier transfer is read once, and once more inside the lock of each move.
    EXPECT_EQ(f.storage.callsOf("partials").size(), 6u);
}

// A partial file is taken over only when name, size and modification time match. The media type
// does not matter; a missing time on either side prevents the match, and text items are never
// taken over.
TEST(ResumingAdmissionAdoption, OnlyTheSameFileByNameSizeAndModificationTimeIsTakenOver) {
    struct Case {
        const char* name;
        OfferItem earlier;
        OfferItem offered;
        bool taken;
    };
    const Case cases[] = {
        {"same", file("a", 100, MODIFIED), file("a", 100, MODIFIED), true},
        {"otherMediaType", file("a", 100, MODIFIED, "image/png"), file("a", 100, MODIFIED, "image/jpeg"), true},
        {"otherName", file("a", 100, MODIFIED), file("b", 100, MODIFIED), false},
        {"otherSize", file("a", 100, MODIFIED), file("a", 101, MODIFIED), false},
        {"otherTime", file("a", 100, MODIFIED), file("a", 100, MODIFIED + 1), false},
        {"noTimes", file("a", 100, std::nullopt), file("a", 100, std::nullopt), false},
        {"noEarlierTime", file("a", 100, std::nullopt), file("a", 100, MODIFIED), false},
        {"texts", text(100), text(100), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdmissionFixture f;
        // One earlier transfer holding 40 bytes of its single item.
        withEarlier(f, {{2, T0 - MINUTE, {c.earlier}, {{0, 40}}}});
        (void)f.accepted<Recorded>(f.decide(offerOf(transfer(1), {c.offered})));
        EXPECT_EQ(f.storage.callsOf("move").size(), c.taken ? 1u : 0u);
        // When taken over, all 40 bytes leave transfer 2's record; otherwise it keeps them.
        EXPECT_EQ(f.stored(SENDER, transfer(2))->heldBytes, c.taken ? 0 : 40);
    }
}

// Transfer 2 holds the larger partial, but its session is live, so it is skipped and the 10 bytes
// of transfer 3 are taken instead. Transfer 2 keeps its data and its held count.
TEST(ResumingAdmissionAdoption, ALiveEarlierTransferIsSkippedAndKeepsItsData) {
    const OfferItem photo = file("a.jpg", 100, MODIFIED);
    AdmissionFixture f;
    withEarlier(f, {
                       {2, T0 - MINUTE, {photo}, {{0, 80}}},
                       {3, T0 - MINUTE, {photo}, {{0, 10}}},
                   });
    f.lock.busy.insert({SENDER, transfer(2)});
    (void)f.accepted<Recorded>(f.decide(offerOf(transfer(1), {photo})));
    EXPECT_EQ(f.storage.callsOf("move"), std::vector<std::string>{"move(3:0->1:0)"});
    EXPECT_EQ(f.storage.partialsOf(SENDER, transfer(2)), (std::map<std::int32_t, std::int64_t>{{0, 80}}));
    EXPECT_EQ(f.stored(SENDER, transfer(2))->heldBytes, 80);
}

// beforeWork runs when the lock for a key is taken. For transfer 2 it drops the partial, as a
// finished item would. Under the lock, the admission reads the partials again, finds the item
// gone, moves nothing from transfer 2, and takes transfer 3's partial instead.
TEST(ResumingAdmissionAdoption, RechecksInsideTheLockThatTheItemIsStillAPartial) {
    const OfferItem photo = file("a.jpg", 100, MODIFIED);
    AdmissionFixture f;
    withEarlier(f, {
                       {2, T0 - MINUTE, {photo}, {{0, 80}}},
                       {3, T0 - MINUTE, {photo}, {{0, 10}}},
                   });
    // Between the first look and the lock a session of transfer 2 finished the item: it is being
    // placed now, so the storage no longer reports it as a partial.
    f.lock.beforeWork = [&](const test::RecordingTransferLock::Key& key) {
        if (key.second == transfer(2)) {
            // By then, the first look has read transfers 2 and 3 once each.
            EXPECT_EQ(f.storage.callsOf("partials").size(), 2u);
            f.storage.dropPartial(SENDER, transfer(2), 0);
        }
    };
    (void)f.accepted<Recorded>(f.decide(offerOf(transfer(1), {photo})));
    EXPECT_EQ(f.storage.callsOf("move"), std::vector<std::string>{"move(3:0->1:0)"});
    // Nothing moved from transfer 2, so its record still counts 80 bytes.
    EXPECT_EQ(f.stored(SENDER, transfer(2))->heldBytes, 80);
    EXPECT_EQ(f.stored(SENDER, transfer(3))->heldBytes, 0);
}

// The same mayResume answer gates adoption: a sender that may not go on has nothing taken over,
// and storage only opens the new transfer.
TEST(ResumingAdmissionAdoption, NothingIsTakenOverWhenTheSendersTransfersMayNotGoOn) {
    const OfferItem photo = file("a.jpg", 100, MODIFIED);
    AdmissionFixture f;
    withEarlier(f, {{2, T0 - MINUTE, {photo}, {{0, 80}}}});
    f.resumeAllowed = false;
    (void)f.accepted<Recorded>(f.decide(offerOf(transfer(1), {photo})));
    EXPECT_EQ(f.storage.log(), "open(1)");
    EXPECT_EQ(f.stored(SENDER, transfer(2))->heldBytes, 80);
}

// Device 'e' is another sender. SENDER's transfer 3 is two hours idle, past the 75-minute
// lifetime. Neither gives up data, and storage only logs the open.
TEST(ResumingAdmissionAdoption, OtherSendersAndTheOfferedTransferItselfAreNoSource) {
    const OfferItem photo = file("a.jpg", 100, MODIFIED);
    AdmissionFixture f({inProgress(device('e'), offerOf(transfer(2), {photo}), T0, 50),
                        inProgress(SENDER, offerOf(transfer(3), {photo}), T0 - 2 * HOUR, 50)});
    f.storage.holdPartial(device('e'), transfer(2), 0, 50);
    f.storage.holdPartial(SENDER, transfer(3), 0, 50);
    (void)f.accepted<Recorded>(f.decide(offerOf(transfer(1), {photo})));
    EXPECT_EQ(f.storage.log(), "open(1)");
}

// --- the recorded transfer ----------------------------------------------------------------------

TEST(ResumingAdmissionRecorded, ReportsTheHeldTotalOnEnd) {
    const Offer offer = offerOf(transfer(1), {file("a", 100), file("b", 50), file("c", 30)});
    AdmissionFixture f({inProgress(SENDER, offer, T0 - MINUTE, 999)});
    f.storage.holdPartial(SENDER, transfer(1), 0, 40);
    f.storage.holdPartial(SENDER, transfer(1), 2, 10);
    auto recorded = f.accepted<Recorded>(f.decide(offer));
    EXPECT_EQ(recorded->heldTotal(), 999);  // what the ledger knew, until `held` has run

    // held() lists one partial per held item with its size and a 64-character text.
    EXPECT_EQ(f.run(recorded->held()), (std::vector<HeldItem>{HeldPartial{0, 40, std::string(64, '0')},
                                                              HeldPartial{2, 10, std::string(64, '0')}}));
    EXPECT_EQ(recorded->heldTotal(), 50);
    const std::vector<std::uint8_t> bytes(30, 1);
    // Item 0 resumes at 40; two appends of 30 take it to 100, and store finishes it.
    f.run(recorded->begin(0, 40));
    f.run(recorded->append(bytes));
    f.run(recorded->append(bytes));
    f.run(recorded->store(0));
    f.run(recorded->begin(1, 0));
    f.run(recorded->append(std::span(bytes).first(20)));
    // Starting item 2 over gives up its 10 held bytes.
    f.run(recorded->begin(2, 0));
    f.run(recorded->append(std::span(bytes).first(5)));
    EXPECT_EQ(recorded->heldTotal(), 100 + 20 + 5);
    // No append wrote to the ledger, since all of them came at T0.
    EXPECT_EQ(f.store.saves, 0);

    f.now = T0 + MINUTE;
    // A lost connection writes the record in progress with 125 held bytes and activity T0 + 1min,
    // and ends the inner transfer with the same outcome.
    f.run(recorded->end(InboundOutcome::ConnectionLost{}));
    EXPECT_EQ(f.stored(SENDER, transfer(1)), inProgress(SENDER, offer, T0 + MINUTE, 125));
    EXPECT_EQ(f.storage.opened.at(0)->ended(), std::optional<InboundOutcome>(InboundOutcome::ConnectionLost{}));
}

// Appends do not write the ledger on every call. The record was written at T0 when accepted. The
// 100 appends, 3'000 apart and the last at T0 + 297'000 - 1, write nothing. The append at T0 +
// 300'000 writes 101 × 10 = 1010 bytes, and none follows before T0 + 600'000.
TEST(ResumingAdmissionRecorded, TellsTheLedgerOfProgressAtMostOncePerRefreshInterval) {
    const Offer offer = offerOf(transfer(1), {file("a", 1'000'000)});
    AdmissionFixture f;
    auto recorded = f.accepted<Recorded>(f.decide(offer));
    (void)f.run(recorded->held());
    f.run(recorded->begin(0, 0));
    const int savesAtStart = f.store.saves;
    const std::vector<std::uint8_t> bytes(10, 1);
    for (int i = 0; i < 100; ++i) {
        // i * 3'000 - 1 keeps every append short of the interval; the last is at T0 + 296'999.
        f.now = T0 + i * 3'000 - 1;  // the last one just under five minutes later
        f.run(recorded->append(bytes));
    }
    EXPECT_EQ(f.store.saves, savesAtStart);
    f.now = T0 + 300'000;
    f.run(recorded->append(bytes));
    EXPECT_EQ(f.store.saves, savesAtStart + 1);
    // The single write carries the held total counted so far: 101 appends of 10 bytes.
    EXPECT_EQ(f.stored(SENDER, transfer(1))->heldBytes, 1010);
    EXPECT_EQ(f.stored(SENDER, transfer(1))->lastActivity, T0 + 300'000);
    f.now = T0 + 600'000 - 1;
    f.run(recorded->append(bytes));
    EXPECT_EQ(f.store.saves, savesAtStart + 1);
}

// An inner transfer that notes, when it is ended, what the ledger held at that moment.
class WatchedEnd : public test::MemoryInboundTransfer {
public:
    // The callback runs at the start of end, before the memory transfer ends, so it sees the
    // ledger as it is at that moment.
    WatchedEnd(Offer offer, std::function<void()> atEnd)
        : MemoryInboundTransfer(std::move(offer)), atEnd_(std::move(atEnd)) {}
    asio::awaitable<void> end(InboundOutcome outcome) override {
        atEnd_();
        co_await MemoryInboundTransfer::end(std::move(outcome));
    }

private:
    std::function<void()> atEnd_;
};

// For every outcome except a lost connection, the ledger is already written when the inner
// transfer ends, so its files are released only after the record changed. On a lost connection the
// inner transfer ends first, while the record is still the old one.
TEST(ResumingAdmissionRecorded, WritesTheLedgerBeforeTheFilesGoExceptOnALostConnection) {
    using message::ErrorCode;
    struct Case {
        const char* name;
        InboundOutcome outcome;
        bool ledgerFirst;
    };
    const Case cases[] = {
        {"completed", InboundOutcome::Completed{}, true},
        {"cancelledHere", InboundOutcome::Cancelled{false}, true},
        {"cancelledByPeer", InboundOutcome::Cancelled{true}, true},
        {"failed", InboundOutcome::Failed{ErrorCode::Storage, false}, true},
        {"lost", InboundOutcome::ConnectionLost{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InboundRecord before = inProgress(SENDER, photos(1), T0 - MINUTE, 7);
        AdmissionFixture f({before});
        (void)f.run(f.ledger.inProgress());
        std::optional<InboundRecord> atEnd;
        bool ended = false;
        auto inner = std::make_shared<WatchedEnd>(photos(1), [&] {
            ended = true;
            atEnd = f.stored(SENDER, transfer(1));
        });
        // Built with the record's 7 held bytes and the watched inner transfer.
        Recorded recorded(f.ledger, SENDER, photos(1), inner, 7);
        f.run(recorded.end(c.outcome));
        EXPECT_TRUE(ended);
        // atEnd equals before exactly when the ledger had not yet been written.
        EXPECT_EQ(atEnd == before, !c.ledgerFirst);
        // The inner transfer ends once per case, whatever the outcome.
        EXPECT_EQ(inner->endCount(), 1);
    }
}

// The failing store write leaves end by exception, yet the inner transfer has still been ended
// once.
TEST(ResumingAdmissionRecorded, TheFilesAreStillEndedWhenTheLedgerFails) {
    AdmissionFixture f({inProgress(SENDER, photos(1), T0 - MINUTE, 7)});
    (void)f.run(f.ledger.inProgress());
    auto inner = std::make_shared<test::MemoryInboundTransfer>(photos(1));
    Recorded recorded(f.ledger, SENDER, photos(1), inner, 7);
    f.store.failNext(std::make_exception_ptr(StorageException("disk full")));
    EXPECT_THROW(f.run(recorded.end(InboundOutcome::Completed{})), StorageException);
    EXPECT_EQ(inner->endCount(), 1);
}

// The transfer's pause stream reads the ledger's flag, so a pauseHere on the ledger reaches it.
// The sender's hold is written to the ledger, and the opened storage transfer logs nothing.
TEST(ResumingAdmissionRecorded, HoldsFollowTheLedgerAndNeverReachTheStorage) {
    AdmissionFixture f({inProgress(SENDER, photos(1), T0 - MINUTE, 7)});
    auto recorded = f.accepted<Recorded>(f.decide(photos(1)));
    auto wishes = recorded->pausedHere();
    EXPECT_EQ(f.run(wishes.next()), std::optional<bool>(false));
    EXPECT_TRUE(f.run(f.ledger.pauseHere(SENDER, transfer(1), true)));
    EXPECT_EQ(f.run(wishes.next()), std::optional<bool>(true));

    f.run(recorded->pausedBySender(true));
    EXPECT_TRUE(f.stored(SENDER, transfer(1))->pausedBySender);
    EXPECT_EQ(f.storage.opened.at(0)->log(), "");
}

// --- withdrawals --------------------------------------------------------------------------------

TEST(ResumingAdmission, AWithdrawnResumeRecordsTheSendersOutcomeThenDiscardsItsDataWhenIdle) {
    struct Case {
        const char* name;
        std::optional<InboundRecord> record;
        bool busy;
        InboundOutcome outcome;
        const char* storageLog;
        std::optional<InboundRecord> after;
    };
    const InboundRecord running = inProgress(SENDER, photos(1), T0 - MINUTE, 40);
    const InboundRecord done = finished(SENDER, photos(1), InboundRecord::Completed{}, T0 - MINUTE);
    const Case cases[] = {
        {"cancelled", running, false, InboundOutcome::Cancelled{true}, "discard(1)", std::nullopt},
        {"error", running, false, InboundOutcome::Failed{ErrorCode::SourceChanged, true}, "discard(1)",
         finished(SENDER, photos(1), InboundRecord::Failed{ErrorCode::SourceChanged}, T0)},
        {"live", running, true, InboundOutcome::Cancelled{true}, "", running},
        {"completed", done, false, InboundOutcome::Cancelled{true}, "", done},
        {"unknown", std::nullopt, false, InboundOutcome::Cancelled{true}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InboundRecord> stored;
        if (c.record) stored.push_back(*c.record);
        AdmissionFixture f(stored);
        f.storage.holdPartial(SENDER, transfer(1), 0, 40);
        if (c.busy) f.lock.busy.insert({SENDER, transfer(1)});
        // The record is already written when the data goes, inside the transfer's lock.
        f.storage.onCall = [&](const std::string& call) {
            EXPECT_EQ(f.lock.running, 1);
            EXPECT_NE(f.stored(SENDER, transfer(1)), c.record) << call;
        };
        // Storage always holds a partial for transfer 1, so the log alone shows whether a discard
        // ran.
        f.run(f.admission.withdrawn(PEER, photos(1), c.outcome));
        EXPECT_EQ(f.storage.log(), c.storageLog);
        EXPECT_EQ(f.stored(SENDER, transfer(1)), c.after);
    }
}

}  // namespace
}  // namespace twn::core::admission::ledger_test
