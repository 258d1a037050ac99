/*
 * Checks the three enum-like vocabularies ItemKind, DeclineReason and ErrorCode, plus the HeldItem
 * and OfferItem values. Each vocabulary lists its entries() in declaration order, and every entry
 * has a constant name, a lower-case wire word and an ordinal. fromWire reads a wire word and
 * fromName reads a constant name. The templates below walk entries() generically, and the tests
 * pin each type's answer to an unknown word: ItemKind gives no value, DeclineReason gives Rejected
 * and ErrorCode gives Internal.
 */
#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/ErrorCode.hpp"
#include "core/protocol/message/HeldItem.hpp"
#include "core/protocol/message/ItemKind.hpp"
#include "core/protocol/message/OfferItem.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace twn::core::protocol::message {
namespace {

// Collects the constant names in entries() order, so comparing against a literal list also checks
// that order.
template <typename Entry>
std::vector<std::string_view> namesOf() {
    std::vector<std::string_view> names;
    for (const auto entry : Entry::entries()) names.push_back(entry.name());
    return names;
}

template <typename Entry>
std::vector<std::string_view> wiresOf() {
    std::vector<std::string_view> words;
    for (const auto entry : Entry::entries()) words.push_back(entry.wire());
    return words;
}

// Ordinals must run 0, 1, 2 and onward along entries(); the streamed name tells which entry broke
// the sequence.
template <typename Entry>
void expectOrdinalsFollowDeclarationOrder() {
    int expected = 0;
    for (const auto entry : Entry::entries()) EXPECT_EQ(entry.ordinal(), expected++) << entry.name();
}

TEST(Vocabulary, EntriesAreListedInDeclarationOrderWithTheirWireWords) {
    EXPECT_EQ(namesOf<ItemKind>(), (std::vector<std::string_view>{"File", "Text", "Notification"}));
    EXPECT_EQ(wiresOf<ItemKind>(), (std::vector<std::string_view>{"file", "text", "notification"}));
    EXPECT_EQ(namesOf<DeclineReason>(), (std::vector<std::string_view>{"Rejected", "Cancelled", "Busy", "NotAllowed",
                                                                       "Unsupported", "TooLarge"}));
    EXPECT_EQ(wiresOf<DeclineReason>(), (std::vector<std::string_view>{"rejected", "cancelled", "busy", "not_allowed",
                                                                       "unsupported", "too_large"}));
    EXPECT_EQ(namesOf<ErrorCode>(),
              (std::vector<std::string_view>{"InvalidMessage", "SourceChanged", "Storage", "Internal"}));
    EXPECT_EQ(wiresOf<ErrorCode>(),
              (std::vector<std::string_view>{"invalid_message", "source_changed", "storage", "internal"}));
    expectOrdinalsFollowDeclarationOrder<ItemKind>();
    expectOrdinalsFollowDeclarationOrder<DeclineReason>();
    expectOrdinalsFollowDeclarationOrder<ErrorCode>();
}

TEST(Vocabulary, EveryWireWordReadsBackAsItsEntry) {
    for (const auto kind : ItemKind::entries()) EXPECT_EQ(ItemKind::fromWire(kind.wire()), kind);
    for (const auto reason : DeclineReason::entries()) EXPECT_EQ(DeclineReason::fromWire(reason.wire()), reason);
    for (const auto code : ErrorCode::entries()) EXPECT_EQ(ErrorCode::fromWire(code.wire()), code);
}

TEST(Vocabulary, ItemKindFromWireKnowsOnlyTheExactWord) {
    // Only the exact lower-case word matches; other casing, padding, a plural or a prefix all give
    // no value.
    for (const std::string_view word : {"File", "FILE", " file", "file ", "", "files", "fil"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(ItemKind::fromWire(word), std::nullopt);
    }
}

TEST(Vocabulary, UnknownDeclineReasonReadsAsRejected) {
    EXPECT_EQ(DeclineReason::fromWire("not_allowed"), DeclineReason::NotAllowed);
    // Unlike ItemKind, an unknown or misspelled reason never fails the read and instead falls back
    // to Rejected.
    for (const std::string_view word : {"", "notallowed", "Busy", "too-large", "busy "}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(DeclineReason::fromWire(word), DeclineReason::Rejected);
    }
}

TEST(Vocabulary, UnknownErrorCodeReadsAsInternal) {
    EXPECT_EQ(ErrorCode::fromWire("source_changed"), ErrorCode::SourceChanged);
    // Anything but an exact wire word falls back to Internal.
    for (const std::string_view word : {"", "sourcechanged", "Storage", "disk_full"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(ErrorCode::fromWire(word), ErrorCode::Internal);
    }
}

TEST(Vocabulary, ConstantNamesReadBackExactlyAndNeverAsWireWords) {
    // Stored documents keep an ErrorCode by its constant name; a wire word or another case is not one.
    for (const auto code : ErrorCode::entries()) EXPECT_EQ(ErrorCode::fromName(code.name()), code);
    // fromName accepts only exact constant names such as Storage; wire words, other casing,
    // trailing space and the empty string give no value.
    for (const std::string_view text : {"invalid_message", "storage", "STORAGE", "Storage ", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ErrorCode::fromName(text), std::nullopt);
    }
    EXPECT_EQ(DeclineReason::fromName("TooLarge"), DeclineReason::TooLarge);
    EXPECT_EQ(ItemKind::fromName("file"), std::nullopt);
}

TEST(Vocabulary, EntriesAreUsableAsKeysAndAsCompileTimeValues) {
    // These run at compile time, so construction, wire() and fromWire are all usable in constant
    // expressions.
    static_assert(ErrorCode(ErrorCode::Storage).wire() == "storage");
    static_assert(DeclineReason::fromWire("unknown") == DeclineReason::Rejected);
    static_assert(!ItemKind::fromWire("unknown").has_value());
    std::unordered_set<DeclineReason> reasons;
    for (const auto reason : DeclineReason::entries()) reasons.insert(reason);
    // No two entries compare equal, so the set keeps one element per entry.
    EXPECT_EQ(reasons.size(), DeclineReason::entries().size());
    EXPECT_EQ(toString(ErrorCode(ErrorCode::SourceChanged)), "SourceChanged");
}

TEST(Vocabulary, HeldItemsAreEqualOnlyForTheSameMemberAndFields) {
    const std::string hash(64, 'a');
    // HeldItem holds either a HeldPartial, with an item index, an offset and a prefix hash, or a
    // HeldDone with only the index.
    const HeldItem partial = HeldPartial{2, 10, hash};
    EXPECT_EQ(partial, (HeldItem{HeldPartial{2, 10, hash}}));
    EXPECT_EQ(std::hash<HeldItem>{}(partial), std::hash<HeldItem>{}(HeldPartial{2, 10, hash}));
    EXPECT_NE(partial, (HeldItem{HeldPartial{2, 11, hash}}));
    // Equality also compares which member is held, so a HeldDone and a HeldPartial with the same
    // index differ, and here their hashes differ too.
    EXPECT_NE(partial, (HeldItem{HeldDone{2}}));
    EXPECT_NE(std::hash<HeldItem>{}(HeldDone{2}), std::hash<HeldItem>{}(HeldPartial{2, 0, ""}));
    // itemIndex reads the index whichever member is held.
    EXPECT_EQ(partial.itemIndex(), 2);
    EXPECT_EQ(toString(partial), "HeldPartial(index=2, offset=10, prefixHash=" + hash + ")");
    EXPECT_EQ(toString(HeldItem{HeldDone{4}}), "HeldDone(index=4)");
}

TEST(Vocabulary, OfferItemsCompareAndHashOverAllFields) {
    const OfferItem file{ItemKind::File, 3, "a.txt", 1700000000000, "text/plain"};
    std::unordered_set<OfferItem> set{file};
    EXPECT_TRUE(set.contains(file));
    // Each item differs from file in exactly one field, so every field takes part in equality.
    for (const OfferItem& other : {
             OfferItem{ItemKind::Text, 3, "a.txt", 1700000000000, "text/plain"},
             OfferItem{ItemKind::File, 4, "a.txt", 1700000000000, "text/plain"},
             OfferItem{ItemKind::File, 3, "b.txt", 1700000000000, "text/plain"},
             OfferItem{ItemKind::File, 3, "a.txt", std::nullopt, "text/plain"},
             OfferItem{ItemKind::File, 3, "a.txt", 1700000000000, std::nullopt},
         }) {
        SCOPED_TRACE(toString(other));
        EXPECT_NE(other, file);
    }
    // Construction checks nothing: a text may carry a name (the writer then writes it).
    const OfferItem namedText{ItemKind::Text, 5, "note", std::nullopt, std::nullopt};
    // Absent optional fields print as none.
    EXPECT_EQ(toString(namedText), "OfferItem(kind=Text, size=5, name=note, modifiedAt=none, mediaType=none)");
}

}  // namespace
}  // namespace twn::core::protocol::message
