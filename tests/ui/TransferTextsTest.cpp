/*
 * Checks the texts the transfer views show against tables of cases: peer names, offer summaries
 * and totals, the sentence for each way an incoming or outgoing transfer ends, byte progress and
 * its fraction, which pause control a status offers, and the status lines of active and waiting
 * transfers. The helpers near the top build every input: offers under one fixed transfer id, a
 * fixed sender, and waiting transfers with no-op callbacks. Each case runs under SCOPED_TRACE so a
 * failure names its row. Expected strings are compared exactly, including the ellipsis, middle dot
 * and curly quotes written as escapes.
 */
#include "ui/texts/TransferTexts.hpp"

#include "core/admission/Room.hpp"
#include "core/admission/StorageCause.hpp"
#include "shared/app/StorageFailure.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace twn::ui {

// Lets gtest print a HoldControl by its toString name in failure messages instead of as raw bytes;
// it has to live in twn::ui, the type's own namespace, for argument-dependent lookup to find it.
void PrintTo(HoldControl hold, std::ostream* out) {
    *out << toString(hold);
}

namespace {

using core::admission::InboundOutcome;
using core::protocol::DeviceId;
using core::protocol::message::DeclineReason;
using core::protocol::message::ErrorCode;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using core::sender::SendResult;
using core::session::Paused;
using shared::app::ActiveTransfer;
using shared::app::EndedTransfer;
using shared::app::WaitingTransfer;
namespace active_status = shared::app::active_status;
namespace send_result = core::sender::send_result;

// Used to check that an offer total stops at the top of the int64 range instead of wrapping, and
// that a status line still prints at that size.
constexpr std::int64_t INT64_LIMIT = std::numeric_limits<std::int64_t>::max();

// A text item has only a size; the three optional fields stay empty, the first of them being the
// name slot that fileItem fills.
OfferItem textItem(std::int64_t size) {
    return OfferItem{ItemKind::Text, size, std::nullopt, std::nullopt, std::nullopt};
}

OfferItem fileItem(std::string name, std::int64_t size) {
    return OfferItem{ItemKind::File, size, std::move(name), std::nullopt, std::nullopt};
}

// A notification item of 40 bytes with no name; the summary test expects the word "file" for it
// because there is no name to show.
OfferItem notificationItem() {
    return OfferItem{ItemKind::Notification, 40, std::nullopt, std::nullopt, std::nullopt};
}

// Every offer gets the same id of 32 'a' characters; the tests read only its items.
Offer offerOf(std::vector<OfferItem> items) {
    return Offer{TransferId(std::string(32, 'a')), std::move(items)};
}

// The one sender every transfer in these tests comes from; no test reads its value.
DeviceId textsSender() {
    const std::array<std::uint8_t, 32> digest{7};
    return DeviceId::fromDigest(digest);
}

// A waiting incoming transfer whose offer is one file "a.bin" of `total` bytes, with `held` bytes
// already in hand and an optional pause; the tests vary only the name, held, total and pause,
// while the id string, the 0 and both callbacks stay fixed.
WaitingTransfer waitingWith(std::string deviceName, std::int64_t held, std::int64_t total,
                            std::optional<Paused> paused = std::nullopt) {
    return WaitingTransfer(
        "in:x:y", textsSender(), std::move(deviceName), offerOf({fileItem("a.bin", total)}), held, total, 0, paused,
        [](bool) {}, [] {});
}

// Only the empty name falls back to "the other device"; a name of spaces or one that looks like
// markup comes back unchanged.
TEST(TransferTextsTest, APeerNameFallsBackOnlyWhenItIsEmpty) {
    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Desk", "Desk"},
        {"", "the other device"},
        {"   ", "   "},
        {"<b>x</b>", "<b>x</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peerName(waitingWith(std::string(c.name), 0, 1)), c.expected);
    }
}

// An ended transfer uses a different fallback, "Unknown device", and uses it the same way for
// receivedFrom and sentTo; a non-empty name passes through.
TEST(TransferTextsTest, AnEndedTransferWithoutANameIsFromAnUnknownDeviceInBothDirections) {
    struct Case {
        const char* name;
        EndedTransfer ended;
        std::string_view expected;
    };
    const Case cases[] = {
        {"received, named",
         EndedTransfer::receivedFrom(textsSender(), "Phone", offerOf({}), InboundOutcome::Completed{}), "Phone"},
        {"received, unnamed", EndedTransfer::receivedFrom(textsSender(), "", offerOf({}), InboundOutcome::Completed{}),
         "Unknown device"},
        {"sent, named", EndedTransfer::sentTo("Desk", offerOf({}), send_result::Completed{}), "Desk"},
        {"sent, unnamed", EndedTransfer::sentTo("", offerOf({}), send_result::Completed{}), "Unknown device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endedPeerName(c.ended), c.expected);
    }
}

// No items, or only texts, give "Text". Exactly one file gives its name with characters such as
// ':' '?' '<' '/' '>' turned into '_' ("<b>x</b>" becomes "_b_x__b_", all five markup characters
// replaced). A single unnamed item gives "file". Two or more items that include a non-text count
// every item as a file, so a file and a text give "2 files".
TEST(TransferTextsTest, ASummaryIsTextASingleSafeNameOrACountOfFiles) {
    struct Case {
        const char* name;
        std::vector<OfferItem> items;
        std::string_view expected;
    };
    const Case cases[] = {
        {"no items", {}, "Text"},
        {"one text", {textItem(5)}, "Text"},
        {"two texts", {textItem(5), textItem(6)}, "Text"},
        {"one file", {fileItem("report.pdf", 10)}, "report.pdf"},
        {"one file named unsafely", {fileItem("a:b?.txt", 10)}, "a_b_.txt"},
        {"one file named like markup", {fileItem("<b>x</b>", 10)}, "_b_x__b_"},
        {"one notification, which has no name", {notificationItem()}, "file"},
        {"a file and a text", {fileItem("a.txt", 1), textItem(5)}, "2 files"},
        {"two texts and a file", {textItem(5), textItem(6), fileItem("a.txt", 1)}, "3 files"},
        {"two files", {fileItem("a.txt", 1), fileItem("b.txt", 1)}, "2 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(itemSummary(offerOf(c.items)), c.expected);
    }
}

// Sizes are summed: 1000 + 24 + 3 = 1027. INT64_LIMIT + 2 would overflow, so the sum stops at
// INT64_LIMIT. A negative size adds nothing, so -5 and 7 give 7, not 2.
TEST(TransferTextsTest, TheTotalOfAnOfferAddsItsSizesAndStopsAtTheLimit) {
    struct Case {
        const char* name;
        std::vector<OfferItem> items;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"no items", {}, 0},
        {"one text", {textItem(5)}, 5},
        {"files and a text", {fileItem("a", 1000), fileItem("b", 24), textItem(3)}, 1027},
        {"sizes past the int64 limit", {fileItem("a", INT64_LIMIT), fileItem("b", 2)}, INT64_LIMIT},
        {"a negative size counts nothing", {fileItem("a", -5), fileItem("b", 7)}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offerTotalBytes(offerOf(c.items)), c.expected);
    }
}

// The flag of Cancelled picks which side cancelled. A changed source gets the same text whatever
// its flag. A storage failure is explained only when the flag is false (raised here); a peer's
// report falls back to the generic text. Completed, Declined, Withdrawn, NotATransfer and
// ConnectionLost have no text at all.
TEST(TransferTextsTest, EachIncomingOutcomeHasItsTextOrNone) {
    struct Case {
        InboundOutcome outcome;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {InboundOutcome::Cancelled{true}, "Cancelled on the other device"},
        {InboundOutcome::Cancelled{false}, "Cancelled"},
        {InboundOutcome::Failed{ErrorCode::SourceChanged, true}, "The file changed while it was being sent"},
        {InboundOutcome::Failed{ErrorCode::SourceChanged, false}, "The file changed while it was being sent"},
        {InboundOutcome::Failed{ErrorCode::Storage, false}, "Could not be saved on this computer"},
        {InboundOutcome::Failed{ErrorCode::Storage, true}, "Something went wrong"},
        {InboundOutcome::Failed{ErrorCode::InvalidMessage, false}, "Something went wrong"},
        {InboundOutcome::Failed{ErrorCode::Internal, true}, "Something went wrong"},
        {InboundOutcome::Completed{}, std::nullopt},
        {InboundOutcome::Declined{DeclineReason::Busy}, std::nullopt},
        {InboundOutcome::Withdrawn{}, std::nullopt},
        {InboundOutcome::NotATransfer{}, std::nullopt},
        {InboundOutcome::ConnectionLost{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The rows carry no name, so the outcome's own toString labels each trace.
        SCOPED_TRACE(core::admission::toString(c.outcome));
        EXPECT_EQ(inboundOutcomeText(c.outcome), c.expected);
    }
}

// Only Completed has no text. The Declined reasons Rejected and Cancelled both read "Declined".
// The flag of Incompatible picks which side needs the newer version. A storage Failed is explained
// only when its flag is true, the mirror of the incoming rule.
TEST(TransferTextsTest, EachSendResultHasItsTextOrNone) {
    struct Case {
        SendResult result;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {send_result::Completed{}, std::nullopt},
        {send_result::Declined{DeclineReason::Busy}, "The other device is busy"},
        {send_result::Declined{DeclineReason::TooLarge},
         "The other device cannot save this: no room, or no permission"},
        {send_result::Declined{DeclineReason::NotAllowed}, "The other device does not accept this from you"},
        {send_result::Declined{DeclineReason::Unsupported}, "The other device cannot receive this"},
        {send_result::Declined{DeclineReason::Rejected}, "Declined"},
        {send_result::Declined{DeclineReason::Cancelled}, "Declined"},
        {send_result::Cancelled{true}, "Cancelled on the other device"},
        {send_result::Cancelled{false}, "Cancelled"},
        {send_result::NotSupported{}, "The other device cannot receive this"},
        {send_result::Incompatible{true}, "The other device needs a newer Tarnwick"},
        {send_result::Incompatible{false}, "This computer needs a newer Tarnwick"},
        {send_result::CouldNotVerify{}, "That is not the device you chose"},
        {send_result::CouldNotReach{}, "Could not reach the device"},
        {send_result::Interrupted{}, "The connection was lost"},
        {send_result::MayHaveBeenDelivered{}, "Sent, but the other device never confirmed it"},
        {send_result::Failed{ErrorCode::SourceChanged, true}, "The file changed while it was being sent"},
        {send_result::Failed{ErrorCode::SourceChanged, false}, "The file changed while it was being sent"},
        {send_result::Failed{ErrorCode::Storage, true}, "The other device could not save it"},
        {send_result::Failed{ErrorCode::Storage, false}, "Something went wrong"},
        {send_result::Failed{ErrorCode::InvalidMessage, true}, "Something went wrong"},
        {send_result::Failed{ErrorCode::Internal, false}, "Something went wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::sender::toString(c.result));
        EXPECT_EQ(sendResultText(c.result), c.expected);
    }
}

// A storage failure is the receiver's disk: named when it is ours, vague when it is the sender's read.
TEST(TransferTextsTest, AStorageFailureIsExplainedOnlyOnTheSideWhoseDiskFailed) {
    struct Case {
        bool byPeer;
        std::string_view received;
        std::string_view sent;
    };
    // Each row feeds the same flag to both directions: false explains the failure on the receiving
    // text and leaves the sent text generic; true does the reverse.
    const Case cases[] = {
        {false, "Could not be saved on this computer", "Something went wrong"},
        {true, "Something went wrong", "The other device could not save it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byPeer ? "reported by the peer" : "raised here");
        EXPECT_EQ(inboundOutcomeText(InboundOutcome::Failed{ErrorCode::Storage, c.byPeer}), c.received);
        EXPECT_EQ(sendResultText(send_result::Failed{ErrorCode::Storage, c.byPeer}), c.sent);
    }
}

// The offer is big.bin (index 0, 200 bytes) and small.bin (index 1, 10 bytes), and each {index,
// Kind} entry in ItemsSent points into it. Unreadable gives "could not be read" and Changed gives
// "changed while it was being sent", with the file's name in curly quotes. The generic
// SourceChanged sentence comes back when no entry is given, when index 2 is past the two-item
// offer, or when the failure came from the receiver (flag true). Other results keep their
// sendResultText, and Completed gives none.
TEST(TransferTextsTest, ASendWhoseFileFailedNamesItAsUnreadableOrChanged) {
    using Kind = core::sender::SourceException::Kind;
    using core::sender::ItemsSent;
    using core::sender::SourceTrouble;
    struct Case {
        const char* name;
        SendResult result;
        ItemsSent items;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"refused to us",
         send_result::Failed{ErrorCode::SourceChanged, false},
         {{true, false}, {{1, Kind::Unreadable}}, {}},
         "\u201Csmall.bin\u201D could not be read"},
        {"changed",
         send_result::Failed{ErrorCode::SourceChanged, false},
         {{false, false}, {{0, Kind::Changed}}, {}},
         "\u201Cbig.bin\u201D changed while it was being sent"},
        {"no item named",
         send_result::Failed{ErrorCode::SourceChanged, false},
         {},
         "The file changed while it was being sent"},
        {"an index past the offer",
         send_result::Failed{ErrorCode::SourceChanged, false},
         {{}, {{2, Kind::Unreadable}}, {}},
         "The file changed while it was being sent"},
        {"the receiver's word",
         send_result::Failed{ErrorCode::SourceChanged, true},
         {{}, {{1, Kind::Unreadable}}, {}},
         "The file changed while it was being sent"},
        {"another failure", send_result::Interrupted{}, {{true, false}, {}, {}}, "The connection was lost"},
        {"completed", send_result::Completed{}, {{true, true}, {}, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EndedTransfer ended = EndedTransfer::sentTo(
            "Desk", offerOf({fileItem("big.bin", 200), fileItem("small.bin", 10)}), c.result, c.items);
        EXPECT_EQ(notSentText(ended), c.expected);
    }
}

// The expected text is a subject and a cause joined by " · ". The subject is the named item when
// its index is in the offer (1 of three gives b.png); with no index it is the summary ("3 files");
// an index of 5 in a one-file offer still gives photo.jpg. Sizes use decimal units: 4'200'000'000
// reads as 4.2 GB and 1'100'000'000 as 1.1 GB, while 6 and 0 stay in bytes. Without a
// StorageFailure only the generic sentence is left, other outcomes use their own text, and a send
// gives none.
TEST(TransferTextsTest, WhatThisComputerCouldNotStoreIsToldWithTheFileAndTheCause) {
    using core::admission::Room;
    using core::admission::StorageCause;
    using shared::app::StorageFailure;
    // A size above the int32 range, so the GB formatting is checked on a 64-bit count.
    const Offer photo = offerOf({fileItem("photo.jpg", 4'200'000'000)});
    const Offer three = offerOf({fileItem("a.txt", 1), fileItem("b.png", 2), fileItem("c.pdf", 3)});
    const InboundOutcome storageHere = InboundOutcome::Failed{ErrorCode::Storage, false};
    // A receive that failed on storage here, carrying the cause and an optional item index.
    const auto failed = [&](const Offer& offer, StorageFailure failure) {
        return EndedTransfer::receivedFrom(textsSender(), "Pixel", offer, storageHere, failure);
    };
    // A transfer refused before any data crossed, for lack of room or of a writable folder.
    const auto notStored = [&](const Offer& offer, Room room) {
        return EndedTransfer::notStored(textsSender(), "Pixel", offer, room);
    };
    struct Case {
        std::string_view name;
        EndedTransfer ended;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"too little room", notStored(photo, Room::TooLittle{4'200'000'000, 1'100'000'000}),
         "photo.jpg \u00B7 Not enough room on this computer: 4.2 GB needed, 1.1 GB free"},
        {"too little room for several", notStored(three, Room::TooLittle{6, 0}),
         "3 files \u00B7 Not enough room on this computer: 6 bytes needed, 0 bytes free"},
        {"no permission before anything crossed", notStored(photo, Room::Unwritable{StorageCause::NoPermission}),
         "photo.jpg \u00B7 Could not be saved on this computer: no permission to write to the download folder"},
        {"read-only before anything crossed", notStored(three, Room::Unwritable{StorageCause::ReadOnly}),
         "3 files \u00B7 Could not be saved on this computer: the download folder is on a read-only disk"},
        {"the disk filled up", failed(photo, StorageFailure{StorageCause::Full, 0}),
         "photo.jpg \u00B7 Could not be saved on this computer: the disk is full"},
        {"the second of three", failed(three, StorageFailure{StorageCause::NoPermission, 1}),
         "b.png \u00B7 Could not be saved on this computer: no permission to write to the download folder"},
        {"several stored together", failed(three, StorageFailure{StorageCause::Other, std::nullopt}),
         "3 files \u00B7 Could not be saved on this computer: the disk reported an error"},
        {"an item the offer does not have", failed(photo, StorageFailure{StorageCause::Full, 5}),
         "photo.jpg \u00B7 Could not be saved on this computer: the disk is full"},
        {"a text", failed(offerOf({textItem(5)}), StorageFailure{StorageCause::Full, 0}),
         "Text \u00B7 Could not be saved on this computer: the disk is full"},
        {"no cause known", EndedTransfer::receivedFrom(textsSender(), "Pixel", photo, storageHere),
         "Could not be saved on this computer"},
        {"another end", EndedTransfer::receivedFrom(textsSender(), "Pixel", photo, InboundOutcome::Cancelled{true}),
         "Cancelled on the other device"},
        {"a send", EndedTransfer::sentTo("Pixel", photo, send_result::Completed{}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notReceivedText(c.ended), c.expected);
    }
}

// Held and total are formatted in decimal units: 1 gives the singular "1 byte", 1000 gives "1 kB",
// 1500 gives "1.5 kB", 3000000 gives "3 MB". A negative held count shows as 0 bytes.
TEST(TransferTextsTest, TheByteProgressOfAWaitingTransferIsHeldOfTotal) {
    struct Case {
        std::int64_t held;
        std::int64_t total;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, 0, "0 bytes of 0 bytes"},
        {1, 1000, "1 byte of 1 kB"},
        {1500, 3000000, "1.5 kB of 3 MB"},
        {-4, 10, "0 bytes of 10 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " of " + std::to_string(c.total));
        EXPECT_EQ(byteProgressText(waitingWith("Desk", c.held, c.total)), c.expected);
    }
}

// The fraction is bytes over total, held within [0, 1]: 150 of 100 gives 1.0, and a zero or
// negative total or a negative byte count gives 0.0. Paused uses its last two fields the same way,
// so 25 of 100 gives 0.25. States without byte counts give 0.
TEST(TransferTextsTest, TheFractionIsBytesOfTotalBetweenZeroAndOneAndZeroWithoutData) {
    struct Case {
        const char* name;
        ActiveTransfer::Status status;
        double expected;
    };
    const Case cases[] = {
        {"moving, half", active_status::Moving{50, 100}, 0.5},
        {"moving, none", active_status::Moving{0, 100}, 0.0},
        {"moving, all", active_status::Moving{100, 100}, 1.0},
        {"moving, more than all", active_status::Moving{150, 100}, 1.0},
        {"moving, total 0", active_status::Moving{0, 0}, 0.0},
        {"moving, total negative", active_status::Moving{5, -1}, 0.0},
        {"moving, bytes negative", active_status::Moving{-5, 10}, 0.0},
        {"paused, a quarter", active_status::Paused{true, false, 25, 100}, 0.25},
        {"paused, total 0", active_status::Paused{false, true, 3, 0}, 0.0},
        {"connecting", active_status::Connecting{}, 0.0},
        {"waiting", active_status::Waiting{}, 0.0},
        {"confirming", active_status::Confirming{}, 0.0},
        {"awaiting answer", active_status::AwaitingAnswer{}, 0.0},
        {"finishing", active_status::Finishing{}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(progressFraction(c.status), c.expected);
    }
}

// Moving offers Pause. Paused offers Resume exactly when its first flag (our own hold) is set,
// whatever the second (the peer's hold) says; a pause held only by the peer, or by neither side,
// offers nothing. Every other state offers nothing.
TEST(TransferTextsTest, OnlyMovingDataCanBePausedAndOnlyOurOwnHoldResumed) {
    struct Case {
        ActiveTransfer::Status status;
        HoldControl expected;
    };
    const Case cases[] = {
        {active_status::Moving{1, 2}, HoldControl::Pause},
        {active_status::Paused{true, false, 1, 2}, HoldControl::Resume},
        {active_status::Paused{true, true, 1, 2}, HoldControl::Resume},
        {active_status::Paused{false, true, 1, 2}, HoldControl::None},
        {active_status::Paused{false, false, 1, 2}, HoldControl::None},
        {active_status::Connecting{}, HoldControl::None},
        {active_status::Waiting{}, HoldControl::None},
        {active_status::Confirming{}, HoldControl::None},
        {active_status::AwaitingAnswer{}, HoldControl::None},
        {active_status::Finishing{}, HoldControl::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shared::app::toString(c.status));
        EXPECT_EQ(holdControl(c.status), c.expected);
    }
}

// The percent is cut off, not rounded: 999 of 1000 gives 99%, and INT64_LIMIT-1 of INT64_LIMIT
// gives 99% even though their ratio as a double is 1.0. Bytes past the total cap the percent at
// 100% but still print as they are (1.5 kB of 1 kB), and 0 of 0 gives 0%. INT64_LIMIT prints as
// 9.2 EB. Only a pause held by the peer alone names it; an empty name reads "the other device".
TEST(TransferTextsTest, TheStatusLineSaysWhatATransferDoesWithACutOffPercent) {
    struct Case {
        std::string_view name;
        ActiveTransfer::Status status;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Desk", active_status::Connecting{}, "Connecting to Desk\u2026"},
        {"Desk", active_status::Waiting{}, "Waiting for the network\u2026"},
        {"Desk", active_status::Confirming{}, "Waiting for you to confirm the device\u2026"},
        {"Desk", active_status::AwaitingAnswer{}, "Waiting for Desk to accept\u2026"},
        {"Desk", active_status::Finishing{}, "Finishing\u2026"},
        {"Desk", active_status::Moving{500, 1000}, "50% \u00B7 500 bytes of 1 kB"},
        {"Desk", active_status::Moving{999, 1000}, "99% \u00B7 999 bytes of 1 kB"},
        {"Desk", active_status::Moving{0, 0}, "0% \u00B7 0 bytes of 0 bytes"},
        {"Desk", active_status::Moving{1500, 1000}, "100% \u00B7 1.5 kB of 1 kB"},
        {"Desk", active_status::Moving{1000, 1000}, "100% \u00B7 1 kB of 1 kB"},
        // Products a double rounds below the whole percent (28.999…, 56.999…).
        {"Desk", active_status::Moving{29, 100}, "29% \u00B7 29 bytes of 100 bytes"},
        {"Desk", active_status::Moving{57, 100}, "57% \u00B7 57 bytes of 100 bytes"},
        // A byte short of a total a double cannot tell from it.
        {"Desk", active_status::Moving{INT64_LIMIT - 1, INT64_LIMIT}, "99% \u00B7 9.2 EB of 9.2 EB"},
        {"Desk", active_status::Paused{true, false, 5, 10}, "Paused \u00B7 5 bytes of 10 bytes"},
        {"Desk", active_status::Paused{true, true, 5, 10}, "Paused \u00B7 5 bytes of 10 bytes"},
        {"Desk", active_status::Paused{false, true, 5, 10}, "Paused by Desk \u00B7 5 bytes of 10 bytes"},
        {"Desk", active_status::Paused{false, false, 5, 10}, "Paused \u00B7 5 bytes of 10 bytes"},
        // A device we do not know has no name; the sentence still names someone.
        {"", active_status::Connecting{}, "Connecting to the other device\u2026"},
        {"", active_status::AwaitingAnswer{}, "Waiting for the other device to accept\u2026"},
        {"", active_status::Paused{false, true, 0, 10}, "Paused by the other device \u00B7 0 bytes of 10 bytes"},
        {"<b>x</b>", active_status::Paused{false, true, 0, 1}, "Paused by <b>x</b> \u00B7 0 bytes of 1 byte"},
    };
    // The trace holds both the name and the status, because several rows share a name.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + shared::app::toString(c.status));
        EXPECT_EQ(statusLine(c.name, c.status), c.expected);
    }
}

// A pause we hold reads "Paused". A pause held only by the sender reads "Paused by" and its name.
// No pause, or a Paused with both flags false, reads as waiting for the sender to reconnect.
TEST(TransferTextsTest, AWaitingTransferWaitsForItsSenderUnlessOneSideHoldsIt) {
    struct Case {
        const char* what;
        std::optional<Paused> paused;
        std::string_view name;
        std::string_view expected;
    };
    const Case cases[] = {
        {"no pause", std::nullopt, "Phone", "Waiting for Phone to reconnect\u2026"},
        {"paused here", Paused{true, false}, "Phone", "Paused"},
        {"paused on both sides", Paused{true, true}, "Phone", "Paused"},
        {"paused by the sender", Paused{false, true}, "Phone", "Paused by Phone"},
        {"a pause of neither side", Paused{false, false}, "Phone", "Waiting for Phone to reconnect\u2026"},
        {"no name", std::nullopt, "", "Waiting for the other device to reconnect\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(waitingStatusText(c.paused, c.name), c.expected);
    }
}

// The line is waitingStatusText and byteProgressText joined by " · ", so an empty name and a pause
// reach it just as they reach the two parts.
TEST(TransferTextsTest, AWaitingRowsLineIsItsWaitingTextAndItsByteProgress) {
    struct Case {
        const char* what;
        WaitingTransfer transfer;
        std::string_view expected;
    };
    const Case cases[] = {
        {"unnamed, not paused", waitingWith("", 1500, 3000000),
         "Waiting for the other device to reconnect\u2026 \u00B7 1.5 kB of 3 MB"},
        {"paused by the sender", waitingWith("Phone", 0, 10, Paused{false, true}),
         "Paused by Phone \u00B7 0 bytes of 10 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(waitingStatusLine(c.transfer), c.expected);
    }
}

}  // namespace
}  // namespace twn::ui
