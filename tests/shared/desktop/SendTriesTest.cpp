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

msg::TransferId triesId(char hex) {
    return msg::TransferId(std::string(msg::TransferId::HEX_LENGTH, hex));
}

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
    held.resize(names.size(), false);
    SendPart part{triesId(hex), false, 0, names.size(), {}};
    return PartEnd{part, triesOffer(hex, names), ended, core::sender::ItemsSent{std::move(whole), trouble, held}};
}

PartEnd textEnd(core::sender::SendResult ended) {
    msg::Offer offer{triesId('e'), {msg::OfferItem{msg::ItemKind::Text, 2, std::nullopt, std::nullopt, std::nullopt}}};
    return PartEnd{SendPart{triesId('e'), true, 0, 0, {}}, offer, ended, core::sender::ItemsSent{{false}, {}, {false}}};
}

const core::sender::SourceTrouble UNREADABLE{1, core::sender::SourceException::Kind::Unreadable};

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
        SendTries tries(SendChoice{c.text ? std::optional<std::string>("hi") : std::nullopt, {"a", "b"}});
        if (c.states.size() == 1) tries = SendTries(SendChoice{std::nullopt, {"a"}});
        const SendTries::Try first = tries.next();
        tries.record(first, c.ends);
        EXPECT_EQ(tries.files(), c.states);
        const SendTries::Try next = tries.next();
        EXPECT_EQ(next.choice.files, c.next);
        EXPECT_EQ(next.choice.text.has_value(), c.nextText);
        EXPECT_FALSE(next.choice.resumes.has_value());
        EXPECT_EQ(tries.done(), c.next.empty() && !c.nextText);
    }
}

TEST(SendTriesTest, ATransferTheReceiverHoldsUnfinishedGoesAgainAsItselfFirst) {
    // b, c went as a transfer that lost its connection; a was missing from another part.
    SendTries tries(SendChoice{std::nullopt, {"a", "b", "c"}});
    SendTries::Try first = tries.next();
    PartEnd lost = filesEnd('b', {"b", "c"}, result::Interrupted{}, {true, false}, {false, false});
    lost.part.firstFile = 1;
    PartEnd declined = filesEnd('a', {"a"}, result::Declined{msg::DeclineReason::Busy}, {false});
    tries.record(first, {lost, declined});
    const SendTries::Try second = tries.next();
    EXPECT_EQ(second.choice.files, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(second.origin, (std::vector<std::size_t>{1, 2, 0}));
    ASSERT_TRUE(second.choice.resumes.has_value());
    EXPECT_EQ(second.choice.resumes->offer, lost.offer);
    EXPECT_EQ(second.choice.resumes->held, (std::vector<bool>{false, false}));

    struct Case {
        const char* name;
        PartEnd resumed;
        std::vector<FileState> states;
        std::vector<std::string> next;
        bool resumesAgain;
    };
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
        SendTries again = tries;
        const PartEnd other = filesEnd('a', {"a"}, result::Declined{msg::DeclineReason::Busy}, {false});
        PartEnd otherInTry = other;
        otherInTry.part.firstFile = 2;
        again.record(second, {c.resumed, otherInTry});
        EXPECT_EQ(again.files(), c.states);
        const SendTries::Try next = again.next();
        EXPECT_EQ(next.choice.files, c.next);
        EXPECT_EQ(next.choice.resumes.has_value(), c.resumesAgain);
        EXPECT_FALSE(again.done());
    }
}

TEST(SendTriesTest, AnUnfinishedTransferWhoseFilesTheReceiverHoldsIsNotSentAgain) {
    SendTries tries(SendChoice{std::nullopt, {"a", "b"}});
    const SendTries::Try first = tries.next();
    tries.record(first, {filesEnd('a', {"a", "b"}, result::MayHaveBeenDelivered{}, {true, true}, {true, true})});
    EXPECT_TRUE(tries.done());
    EXPECT_TRUE(tries.next().choice.files.empty());
    EXPECT_FALSE(tries.next().choice.resumes.has_value());
}

TEST(SendTriesTest, WhatArrivedInAnEarlierTryStaysArrivedWhenALaterTryFails) {
    SendTries tries(SendChoice{std::string("hi"), {"a", "b"}});
    const SendTries::Try first = tries.next();
    PartEnd files =
        filesEnd('a', {"a", "b"}, result::Failed{msg::ErrorCode::SourceChanged, false}, {true, false}, {}, UNREADABLE);
    tries.record(first, {textEnd(result::Completed{}), files});
    const SendTries::Try second = tries.next();
    EXPECT_EQ(second.choice.files, std::vector<std::string>{"b"});
    EXPECT_EQ(second.origin, std::vector<std::size_t>{1});
    EXPECT_FALSE(second.choice.text.has_value());
    tries.record(second, {filesEnd('b', {"b"}, result::Failed{msg::ErrorCode::Storage, true}, {true})});
    EXPECT_TRUE(tries.textArrived());
    EXPECT_EQ(tries.files(), (std::vector<FileState>{FileState::SentWhole, FileState::Missing}));
    tries.record(tries.next(), {filesEnd('c', {"b"}, result::Completed{}, {})});
    EXPECT_TRUE(tries.done());
}

}  // namespace
}  // namespace twn::shared::desktop
