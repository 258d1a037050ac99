// What a send's tries leave with the receiver and what Try Again carries: only what the receiver
// said it holds, or what went whole before this side's own file let the transfer down, is left out.

#include "shared/desktop/SendTries.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace twn::shared::desktop {
namespace {

namespace msg = core::protocol::message;
namespace result = core::sender::send_result;
using FileState = SendTries::FileState;

// Every transfer id here is one hex letter repeated to the full length, so the letter names the
// transfer: a part ended under 'b' and one ended under 'd' are different transfers to SendTries.
msg::TransferId triesId(char hex) {
    return msg::TransferId(std::string(msg::TransferId::HEX_LENGTH, hex));
}

// Each name becomes a File item of size 10; the items' sizes play no part in these checks.
msg::Offer triesOffer(char hex, const std::vector<std::string>& names) {
    msg::Offer offer{triesId(hex), {}};
    for (const auto& name : names) {
        offer.items.push_back(msg::OfferItem{msg::ItemKind::File, 10, name, std::nullopt, std::nullopt});
    }
    return offer;
}

/// The end of the files' part of a try that carried `names` from its first file on.
PartEnd filesEnd(char hex, const std::vector<std::string>& names, core::sender::SendResult ended,
                 std::vector<bool> whole, std::vector<bool> held = {},
                 std::optional<core::sender::SourceTrouble> trouble = std::nullopt) {
    // Padding held with false gives one flag per file, so a case that passes no held flags means
    // the receiver said it holds none of them.
    held.resize(names.size(), false);
    // The part begins at the try's first file and spans every name; tests that place a part later
    // in a try set part.firstFile themselves.
    SendPart part{triesId(hex), false, 0, names.size(), {}};
    return PartEnd{part, triesOffer(hex, names), ended, core::sender::ItemsSent{std::move(whole), trouble, held}};
}

// The text's part always uses the 'e' id and one Text item that was neither whole nor held, so
// only the SendResult passed in decides whether the text arrived.
PartEnd textEnd(core::sender::SendResult ended) {
    msg::Offer offer{triesId('e'), {msg::OfferItem{msg::ItemKind::Text, 2, std::nullopt, std::nullopt, std::nullopt}}};
    return PartEnd{SendPart{triesId('e'), true, 0, 0, {}}, offer, ended, core::sender::ItemsSent{{false}, {}, {false}}};
}

// Paired in the cases with a Failed SourceChanged result, this marks a transfer that this side's
// own unreadable file let down.
const core::sender::SourceTrouble UNREADABLE{1, core::sender::SourceException::Kind::Unreadable};
const core::protocol::DeviceId DEVICE_A = *core::protocol::DeviceId::parse("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
// Two devices let the tests check that each keeps its own record of what it holds.
const core::protocol::DeviceId DEVICE_B = *core::protocol::DeviceId::parse("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

// Each case builds a fresh SendTries, records the ends of its first try to DEVICE_A, then checks
// each file's state and what the next try carries; for example, an unreadable b after a went whole
// leaves a SentWhole and carries only b.
TEST(SendTriesTest, OnlyWhatTheReceiverSaidItHoldsOrKeepsAfterTheSendersOwnFailureIsLeftOut) {
    struct Case {
        const char* name;
        bool text;
        std::vector<PartEnd> ends;
        std::vector<FileState> states;
        /// The files the next try carries; none: nothing is left.
        std::vector<std::string> next;
        bool nextText = false;
    };
    // Storage is a failure the receiver reports and leaves nothing counted as kept; SourceChanged
    // with UNREADABLE is this side's own source failing, which keeps what went whole before it.
    const msg::ErrorCode storage = msg::ErrorCode::Storage;
    const msg::ErrorCode changed = msg::ErrorCode::SourceChanged;
    const Case cases[] = {
        {"the receiver could not save the one file it was sent whole",
         false,
         {filesEnd('a', {"a"}, result::Failed{storage, true}, {true})},
         {FileState::Missing},
         {"a"}},
        {"the receiver could not save the first of two, both written whole",
         false,
         {filesEnd('a', {"a", "b"}, result::Failed{storage, true}, {true, true})},
         {FileState::Missing, FileState::Missing},
         {"a", "b"}},
        {"the receiver cancelled after the first file's last byte",
         false,
         {filesEnd('a', {"a", "b"}, result::Cancelled{true}, {true, false})},
         {FileState::Missing, FileState::Missing},
         {"a", "b"}},
        {"a text with two files, the files' part failed by the receiver",
         true,
         {textEnd(result::Completed{}), filesEnd('a', {"a", "b"}, result::Failed{storage, true}, {true, false})},
         {FileState::Missing, FileState::Missing},
         {"a", "b"}},
        {"this side's second file could not be read: the first is kept by the receiver",
         false,
         {filesEnd('a', {"a", "b"}, result::Failed{changed, false}, {true, false}, {}, UNREADABLE)},
         {FileState::SentWhole, FileState::Missing},
         {"b"}},
        {"a failure of this side's own, not its source's, leaves nothing out",
         false,
         {filesEnd('a', {"a", "b"}, result::Failed{msg::ErrorCode::Internal, false}, {true, false})},
         {FileState::Missing, FileState::Missing},
         {"a", "b"}},
        {"held by the receiver's own Accept, whatever ended the transfer",
         false,
         {filesEnd('a', {"a", "b"}, result::Failed{storage, true}, {true, true}, {true, false})},
         {FileState::Arrived, FileState::Missing},
         {"b"}},
        {"the text failed, the files arrived",
         true,
         {textEnd(result::Declined{msg::DeclineReason::Busy}), filesEnd('a', {"a", "b"}, result::Completed{}, {})},
         {FileState::Arrived, FileState::Arrived},
         {},
         true},
        {"everything arrived",
         true,
         {textEnd(result::Completed{}), filesEnd('a', {"a", "b"}, result::Completed{}, {})},
         {FileState::Arrived, FileState::Arrived},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The choice holds files a and b, plus the text hi when the case has one; a case with a
        // single state is rebuilt with a alone, so the states line up one per file.
        SendTries tries(SendChoice{c.text ? std::optional<std::string>("hi") : std::nullopt, {"a", "b"}});
        if (c.states.size() == 1) tries = SendTries(SendChoice{std::nullopt, {"a"}});
        const SendTries::Try first = tries.next(DEVICE_A);
        tries.record(DEVICE_A, first, c.ends);
        // files gives one FileState per chosen file, in choice order.
        EXPECT_EQ(tries.files(DEVICE_A), c.states);
        const SendTries::Try next = tries.next(DEVICE_A);
        EXPECT_EQ(next.choice.files, c.next);
        EXPECT_EQ(next.choice.text.has_value(), c.nextText);
        // No ending in this table leaves a transfer the receiver holds unfinished, so no next try
        // continues one.
        EXPECT_FALSE(next.choice.resumes.has_value());
        // done holds exactly when the next try would carry no file and no text.
        EXPECT_EQ(tries.done(DEVICE_A), c.next.empty() && !c.nextText);
    }
}

// Trace: the first try's a, b, c went as two parts. The b, c part was interrupted after b went
// whole, with nothing held, and a was declined as busy. The next try puts the interrupted transfer
// first and carries b, c, a; origin 1, 2, 0 maps each place back to its index in the choice.
TEST(SendTriesTest, ATransferTheReceiverHoldsUnfinishedGoesAgainAsItselfFirst) {
    // b, c went as a transfer that lost its connection; a was missing from another part.
    SendTries tries(SendChoice{std::nullopt, {"a", "b", "c"}});
    SendTries::Try first = tries.next(DEVICE_A);
    PartEnd lost = filesEnd('b', {"b", "c"}, result::Interrupted{}, {true, false}, {false, false});
    // filesEnd always starts a part at file 0; this part began at the choice's second file.
    lost.part.firstFile = 1;
    PartEnd declined = filesEnd('a', {"a"}, result::Declined{msg::DeclineReason::Busy}, {false});
    tries.record(DEVICE_A, first, {lost, declined});
    const SendTries::Try second = tries.next(DEVICE_A);
    EXPECT_EQ(second.choice.files, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(second.origin, (std::vector<std::size_t>{1, 2, 0}));
    ASSERT_TRUE(second.choice.resumes.has_value());
    // The continued transfer carries the lost part's own offer and its held flags, both false, for
    // the receiver to match.
    EXPECT_EQ(second.choice.resumes->offer, lost.offer);
    EXPECT_EQ(second.choice.resumes->held, (std::vector<bool>{false, false}));

    struct Case {
        const char* name;
        PartEnd resumed;
        std::vector<FileState> states;
        std::vector<std::string> next;
        bool resumesAgain;
    };
    // Under the same id 'b', the receiver now holds b before the connection drops again: b
    // arrives, and the next try carries b, c, a again, continuing that transfer.
    PartEnd carriedAgain = filesEnd('b', {"b", "c"}, result::Interrupted{}, {true, true}, {true, false});
    // The receiver no longer held it, or b changed: the part went anew under another id.
    PartEnd anew = filesEnd('d', {"b", "c"}, result::Failed{msg::ErrorCode::Storage, true}, {true, false});
    const Case cases[] = {
        {"lost again after the receiver said it holds b",
         carriedAgain,
         {FileState::Missing, FileState::Arrived, FileState::Missing},
         {"b", "c", "a"},
         true},
        {"completed",
         filesEnd('b', {"b", "c"}, result::Completed{}, {}),
         {FileState::Missing, FileState::Arrived, FileState::Arrived},
         {"a"},
         false},
        {"failed by the receiver: it answers that transfer with its old error, so it is not continued",
         anew,
         {FileState::Missing, FileState::Missing, FileState::Missing},
         {"a", "b", "c"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copying gives each case the state the first try left, untouched by earlier cases.
        SendTries again = tries;
        const PartEnd other = filesEnd('a', {"a"}, result::Declined{msg::DeclineReason::Busy}, {false});
        PartEnd otherInTry = other;
        // In the second try a is carried third, after b and c, so its part starts at place 2.
        otherInTry.part.firstFile = 2;
        again.record(DEVICE_A, second, {c.resumed, otherInTry});
        EXPECT_EQ(again.files(DEVICE_A), c.states);
        const SendTries::Try next = again.next(DEVICE_A);
        EXPECT_EQ(next.choice.files, c.next);
        EXPECT_EQ(next.choice.resumes.has_value(), c.resumesAgain);
        EXPECT_FALSE(again.done(DEVICE_A));
    }
}

// The transfer may have been delivered, and the receiver said it holds both files, so both count
// as arrived: nothing is left, and with nothing to carry there is no transfer to continue.
TEST(SendTriesTest, AnUnfinishedTransferWhoseFilesTheReceiverHoldsIsNotSentAgain) {
    SendTries tries(SendChoice{std::nullopt, {"a", "b"}});
    const SendTries::Try first = tries.next(DEVICE_A);
    tries.record(DEVICE_A, first,
                 {filesEnd('a', {"a", "b"}, result::MayHaveBeenDelivered{}, {true, true}, {true, true})});
    EXPECT_TRUE(tries.done(DEVICE_A));
    EXPECT_TRUE(tries.next(DEVICE_A).choice.files.empty());
    EXPECT_FALSE(tries.next(DEVICE_A).choice.resumes.has_value());
}

// Trace: the text completed and a went whole before b could not be read, so a is SentWhole and the
// second try carries b alone, at origin 1, without the text. The receiver's storage failure on b
// then changes neither a's state nor the arrived text; a third try that completes b finishes the
// send.
TEST(SendTriesTest, WhatArrivedInAnEarlierTryStaysArrivedWhenALaterTryFails) {
    SendTries tries(SendChoice{std::string("hi"), {"a", "b"}});
    const SendTries::Try first = tries.next(DEVICE_A);
    PartEnd files =
        filesEnd('a', {"a", "b"}, result::Failed{msg::ErrorCode::SourceChanged, false}, {true, false}, {}, UNREADABLE);
    tries.record(DEVICE_A, first, {textEnd(result::Completed{}), files});
    const SendTries::Try second = tries.next(DEVICE_A);
    EXPECT_EQ(second.choice.files, std::vector<std::string>{"b"});
    EXPECT_EQ(second.origin, std::vector<std::size_t>{1});
    EXPECT_FALSE(second.choice.text.has_value());
    tries.record(DEVICE_A, second, {filesEnd('b', {"b"}, result::Failed{msg::ErrorCode::Storage, true}, {true})});
    EXPECT_TRUE(tries.textArrived(DEVICE_A));
    EXPECT_EQ(tries.files(DEVICE_A), (std::vector<FileState>{FileState::SentWhole, FileState::Missing}));
    tries.record(DEVICE_A, tries.next(DEVICE_A), {filesEnd('c', {"b"}, result::Completed{}, {})});
    EXPECT_TRUE(tries.done(DEVICE_A));
}

// Each case ends DEVICE_A's first try its own way, then checks that DEVICE_B starts from the whole
// choice and that DEVICE_A's standing stays unchanged.
TEST(SendTriesTest, WhatOneDeviceHoldsIsNotTakenForAnothers) {
    struct Case {
        const char* name;
        std::vector<PartEnd> ends;
        /// What Try Again to the first device carries.
        std::vector<std::string> toA;
        bool textToA;
        bool resumesToA;
    };
    PartEnd lost = filesEnd('a', {"a", "b"}, result::Interrupted{}, {true, false}, {false, false});
    const Case cases[] = {
        {"the text arrived, the files' part cancelled by the receiver",
         {textEnd(result::Completed{}), filesEnd('a', {"a", "b"}, result::Cancelled{true}, {false, false})},
         {"a", "b"},
         false,
         false},
        {"a file held by the receiver's own Accept",
         {textEnd(result::Declined{msg::DeclineReason::Busy}),
          filesEnd('a', {"a", "b"}, result::Failed{msg::ErrorCode::Storage, true}, {true, true}, {true, false})},
         {"b"},
         true,
         false},
        {"a transfer the receiver holds unfinished", {textEnd(result::Completed{}), lost}, {"a", "b"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendTries tries(SendChoice{std::string("hi"), {"a", "b"}});
        tries.record(DEVICE_A, tries.next(DEVICE_A), c.ends);
        // lastDevice follows the device of the most recent record call.
        EXPECT_EQ(tries.lastDevice(), DEVICE_A);
        const SendTries::Try toA = tries.next(DEVICE_A);
        EXPECT_EQ(toA.choice.files, c.toA);
        EXPECT_EQ(toA.choice.text.has_value(), c.textToA);
        EXPECT_EQ(toA.choice.resumes.has_value(), c.resumesToA);

        // Another device gets the whole choice, anew, and is done only once it holds all of it.
        const SendTries::Try toB = tries.next(DEVICE_B);
        EXPECT_EQ(toB.choice, (SendChoice{std::string("hi"), {"a", "b"}}));
        // origin 0, 1 shows that DEVICE_B's try carries every file in choice order.
        EXPECT_EQ(toB.origin, (std::vector<std::size_t>{0, 1}));
        EXPECT_FALSE(tries.done(DEVICE_B));
        PartEnd filesToB = filesEnd('b', {"a", "b"}, result::Completed{}, {});
        tries.record(DEVICE_B, toB, {filesToB});
        EXPECT_EQ(tries.lastDevice(), DEVICE_B);
        EXPECT_FALSE(tries.done(DEVICE_B)) << "the text has not reached it";
        // With both files completed to DEVICE_B, only the text remains, so the next try carries hi
        // and no files.
        EXPECT_EQ(tries.next(DEVICE_B).choice, (SendChoice{std::string("hi"), {}}));
        tries.record(DEVICE_B, tries.next(DEVICE_B), {textEnd(result::Completed{})});
        EXPECT_TRUE(tries.done(DEVICE_B));
        // The first device's standing is its own still.
        EXPECT_EQ(tries.next(DEVICE_A).choice.files, c.toA);
    }
}

// The first try to DEVICE_A is interrupted after first went whole with nothing held, so the next
// try continues that transfer under id 'a'.
TEST(SendTriesTest, AnUnfinishedTransferStaysTheOneToContinueUntilTheReceiverAnswersIt) {
    SendTries tries(SendChoice{std::nullopt, {"first", "second"}});
    const PartEnd lost = filesEnd('a', {"first", "second"}, result::Interrupted{}, {true, false}, {false, false});
    tries.record(DEVICE_A, tries.next(DEVICE_A), {lost});
    const SendTries::Try resumed = tries.next(DEVICE_A);
    ASSERT_TRUE(resumed.choice.resumes.has_value());

    // Tries that never reached the receiver, or that it was too busy to take, leave what it holds
    // as it was: the next try continues the same transfer.
    for (const core::sender::SendResult& notTaken :
         {core::sender::SendResult(result::CouldNotReach{}),
          core::sender::SendResult(result::Declined{msg::DeclineReason::Busy}),
          core::sender::SendResult(result::CouldNotVerify{})}) {
        // Each loop pass is labelled with its result's text.
        SCOPED_TRACE(core::sender::toString(notTaken));
        tries.record(DEVICE_A, tries.next(DEVICE_A), {filesEnd('a', {"first", "second"}, notTaken, {false, false})});
        const SendTries::Try again = tries.next(DEVICE_A);
        // An unchanged choice means the same transfer is continued with the same offer and held
        // flags.
        EXPECT_EQ(again.choice, resumed.choice);
        EXPECT_FALSE(tries.done(DEVICE_A));
    }

    // Its answer holds the first file; the transfer completes: each file arrived once, as that transfer.
    tries.record(DEVICE_A, tries.next(DEVICE_A),
                 {filesEnd('a', {"first", "second"}, result::Completed{}, {true, true}, {true, false})});
    EXPECT_TRUE(tries.done(DEVICE_A));
    EXPECT_EQ(tries.files(DEVICE_A), (std::vector<FileState>{FileState::Arrived, FileState::Arrived}));

    // A receiver that answers it with a decline of its own ends it: the files go anew.
    SendTries declined(SendChoice{std::nullopt, {"first", "second"}});
    declined.record(DEVICE_A, declined.next(DEVICE_A), {lost});
    declined.record(DEVICE_A, declined.next(DEVICE_A),
                    {filesEnd('a', {"first", "second"}, result::Cancelled{true}, {false, false})});
    // The receiver's cancel ends the continued transfer: the next try resumes nothing and carries
    // both files again as a new transfer.
    EXPECT_FALSE(declined.next(DEVICE_A).choice.resumes.has_value());
    EXPECT_EQ(declined.next(DEVICE_A).choice.files, (std::vector<std::string>{"first", "second"}));
}

// mayHaveArrived lists the choice indexes of files sent whole whose arrival was never confirmed.
// Trace: a and b both went whole before the receiver's storage failure, giving 0 and 1; a later
// completed try clears both. DEVICE_B, never tried, has none.
TEST(SendTriesTest, WhatWentWholeWithoutTheReceiverSayingSoStaysInDoubt) {
    // The receiver stored a, then could not store b and failed the transfer: a goes again, and may
    // arrive twice.
    SendTries tries(SendChoice{std::nullopt, {"a", "b"}});
    tries.record(DEVICE_A, tries.next(DEVICE_A),
                 {filesEnd('a', {"a", "b"}, result::Failed{msg::ErrorCode::Storage, true}, {true, true})});
    EXPECT_EQ(tries.mayHaveArrived(DEVICE_A), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(tries.next(DEVICE_A).choice.files, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(tries.mayHaveArrived(DEVICE_B).empty());
    // Confirmed by the next try: no doubt left.
    tries.record(DEVICE_A, tries.next(DEVICE_A), {filesEnd('b', {"a", "b"}, result::Completed{}, {})});
    EXPECT_TRUE(tries.done(DEVICE_A));
    EXPECT_TRUE(tries.mayHaveArrived(DEVICE_A).empty());

    // a went whole before this side's b could not be read: a is counted as kept, and stays in doubt
    // once everything else is confirmed.
    SendTries bySource(SendChoice{std::nullopt, {"a", "b"}});
    // Here a went whole before b was unreadable, so a counts as kept and is not sent again; the
    // later try completes only b, so index 0 stays in doubt even though done holds.
    bySource.record(DEVICE_A, bySource.next(DEVICE_A),
                    {filesEnd('a', {"a", "b"}, result::Failed{msg::ErrorCode::SourceChanged, false}, {true, false}, {},
                              UNREADABLE)});
    bySource.record(DEVICE_A, bySource.next(DEVICE_A), {filesEnd('c', {"b"}, result::Completed{}, {})});
    EXPECT_TRUE(bySource.done(DEVICE_A));
    EXPECT_EQ(bySource.mayHaveArrived(DEVICE_A), std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace twn::shared::desktop
