/*
 * Tests ControlMessageCodec::encode, which writes a ControlMessage as compact JSON bytes, together
 * with ControlMessage::parse reading those bytes back. Fixed cases pin the exact JSON text for
 * each message type and the invalid_argument thrown for integers outside the safe JSON range. They
 * also show that the writer enforces no other rule and leaves those to the reader. A seeded
 * MessageGenerator builds thousands of messages that keep the protocol limits, and each must read
 * back as Valid and equal. The last tests cover Accept::violationAgainst and the toString
 * rendering of messages and parse outcomes.
 */
#include "core/protocol/message/ControlMessageCodec.hpp"

#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/message/MessageTesting.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::protocol::message {
namespace {

// Dereferencing the parse result relies on the literal being accepted; it is 32 lowercase hex
// digits, the form the parse tests require.
const TransferId ID = *TransferId::parse("0123456789abcdef0123456789abcdef");

std::string encoded(const ControlMessage& message) {
    return textOf(ControlMessageCodec::encode(message));
}

// The expected texts fix the key order: type first, then the message's own keys in a set order.
// Optional fields that are nullopt are left out, not written as null. A text item's name is
// written when present, even though the reader ignores it.
TEST(ControlMessageCodec, WritesCompactObjectsWithTypeFirstAndOptionalKeysLeftOut) {
    struct Case {
        std::string name;
        ControlMessage message;
        std::string json;
    };
    const Case cases[] = {
        {"offer with every file key", Offer{ID, {OfferItem{ItemKind::File, 3, "a.txt", 1700000000000, "text/plain"}}},
         R"({"type":"offer","transferId":"0123456789abcdef0123456789abcdef","items":[{"kind":"file","name":"a.txt",)"
         R"("size":3,"modifiedAt":1700000000000,"mediaType":"text/plain"}]})"},
        {"offer of a bare file and a text",
         Offer{ID, {OfferItem{ItemKind::File, 0, "b", std::nullopt, std::nullopt}, unnamed(ItemKind::Text, 9)}},
         R"({"type":"offer","transferId":"0123456789abcdef0123456789abcdef","items":[{"kind":"file","name":"b",)"
         R"("size":0},{"kind":"text","size":9}]})"},
        {"text built with a name keeps it on writing",
         Offer{ID, {OfferItem{ItemKind::Text, 4, "note", std::nullopt, std::nullopt}}},
         R"({"type":"offer","transferId":"0123456789abcdef0123456789abcdef","items":[{"kind":"text","name":"note",)"
         R"("size":4}]})"},
        {"empty accept", Accept{}, R"({"type":"accept","items":[]})"},
        {"accept", Accept{{HeldDone{0}, HeldPartial{3, 10, HASH}}},
         R"({"type":"accept","items":[{"index":0,"done":true},{"index":3,"offset":10,"prefixHash":")" + HASH + "\"}]}"},
        {"decline", Decline{DeclineReason::TooLarge}, R"({"type":"decline","reason":"too_large"})"},
        {"item", Item{2, 4096}, R"({"type":"item","index":2,"offset":4096})"},
        {"item done", ItemDone{7}, R"({"type":"itemDone","index":7})"},
        {"complete", Complete{}, R"({"type":"complete"})"},
        {"cancel", Cancel{}, R"({"type":"cancel"})"},
        {"pause", Pause{}, R"({"type":"pause"})"},
        {"resume", Resume{}, R"({"type":"resume"})"},
        {"error without detail", Error{ErrorCode::SourceChanged, std::nullopt},
         R"({"type":"error","code":"source_changed"})"},
        {"error with detail", Error{ErrorCode::InvalidMessage, "bad \"item\"\n"},
         R"({"type":"error","code":"invalid_message","detail":"bad \"item\"\n"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.message), c.json);
    }
}

// encode throws std::invalid_argument naming the field when an index or offset is negative or a
// size reaches 9007199254740992, the first integer beyond ProtocolLimits::MAX_SAFE_INTEGER.
TEST(ControlMessageCodec, IntegersJsonCannotCarryAreTheCallersFault) {
    struct Case {
        std::string name;
        ControlMessage message;
        std::string_view error;
    };
    const Case cases[] = {
        {"negative offset", Item{0, -1}, "offset is outside the range JSON can carry safely"},
        {"negative index", ItemDone{-1}, "index is outside the range JSON can carry safely"},
        {"size of 2^53", Offer{ID, {unnamed(ItemKind::Text, 9007199254740992)}},
         "size is outside the range JSON can carry safely"},
        {"negative held offset", Accept{{HeldPartial{0, -3, HASH}}},
         "offset is outside the range JSON can carry safely"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)ControlMessageCodec::encode(c.message);
            // Reached only when encode returned without throwing.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string_view(e.what()), c.error);
        }
    }
}

// Encoding a 300-byte detail and an accept with falling indices both succeed; only parse refuses
// them, each as Fatal with the rule's own message. The detail limit is 256 bytes, as the parse
// tests show.
TEST(ControlMessageCodec, WriterChecksNoRuleAndTheReaderThenRefuses) {
    const ControlMessage longDetail = Error{ErrorCode::Internal, std::string(300, 'x')};
    EXPECT_EQ(ControlMessage::parse(ControlMessageCodec::encode(longDetail)),
              Parsed<ControlMessage>{Fatal{"detail too long"}});
    const ControlMessage unordered = Accept{{HeldDone{4}, HeldDone{1}}};
    EXPECT_EQ(ControlMessage::parse(ControlMessageCodec::encode(unordered)),
              Parsed<ControlMessage>{Fatal{"indices not strictly increasing"}});
}

// The writer emits the name and other file-only fields given for a text item, but the reader
// ignores them on a text, so the round trip yields the bare item.
TEST(ControlMessageCodec, TextItemLosesItsNameOnTheWay) {
    const ControlMessage named = Offer{ID, {OfferItem{ItemKind::Text, 4, "note", 5, "text/plain"}}};
    const ControlMessage bare = Offer{ID, {unnamed(ItemKind::Text, 4)}};
    EXPECT_EQ(ControlMessage::parse(ControlMessageCodec::encode(named)), Parsed<ControlMessage>{Valid{bare}});
}

TEST(ControlMessageCodec, IllFormedTextIsWrittenAsWellFormedReplacement) {
    // A name with a stray byte still makes an offer the peer can read.
    const ControlMessage offer = Offer{ID,
                                       {OfferItem{ItemKind::File, 1,
                                                  "a\xff"
                                                  "b",
                                                  std::nullopt, std::nullopt}}};
    const ControlMessage expected = Offer{ID,
                                          {OfferItem{ItemKind::File, 1,
                                                     "a\xef\xbf\xbd"
                                                     "b",
                                                     std::nullopt, std::nullopt}}};
    // The writer replaces the ill-formed byte with the three-byte replacement character rather
    // than throwing, so the parsed name is one byte per stray byte longer than the one given plus
    // two.
    EXPECT_EQ(ControlMessage::parse(ControlMessageCodec::encode(offer)), Parsed<ControlMessage>{Valid{expected}});
}

// Rule-abiding messages of every member, with texts drawn from all of Unicode (control
// characters, quotes and backslashes included).
class MessageGenerator {
public:
    // A fixed seed makes the sequence, and so any failure, repeat from run to run on the same
    // standard library.
    explicit MessageGenerator(std::uint32_t seed) : random_(seed) {}

    ControlMessage next() {
        // Ten message kinds are drawn with equal chance; the default branch is case 9, an Error.
        switch (between(0, 9)) {
            case 0:
                return offer();
            case 1:
                return accept();
            case 2:
                // Picks one of the first six DeclineReason entries, so entries() must hold at
                // least six.
                return Decline{DeclineReason::entries()[static_cast<std::size_t>(between(0, 5))]};
            case 3:
                // Offsets cover the whole range parse accepts, from 0 up to MAX_SAFE_INTEGER.
                return Item{index(), between(0, ProtocolLimits::MAX_SAFE_INTEGER)};
            case 4:
                return ItemDone{index()};
            case 5:
                return Complete{};
            case 6:
                return Cancel{};
            case 7:
                return Pause{};
            case 8:
                return Resume{};
            default: {
                // Picks one of the first four ErrorCode entries.
                const ErrorCode code = ErrorCode::entries()[static_cast<std::size_t>(between(0, 3))];
                // The detail is present half the time and never longer than
                // MAX_ERROR_DETAIL_BYTES, so parse never refuses it as too long.
                return Error{code,
                             maybe() ? std::optional(text(0, ProtocolLimits::MAX_ERROR_DETAIL_BYTES)) : std::nullopt};
            }
        }
    }

private:
    // Both bounds are inclusive, since uniform_int_distribution draws from the closed range.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }
    bool maybe() { return between(0, 1) == 1; }
    // Covers every non-negative int32 value; parse refuses 2147483648 as out of range.
    std::int32_t index() { return static_cast<std::int32_t>(between(0, 2147483647)); }

    // Each of the four UTF-8 length classes has an equal chance, so one-, two- and three-byte
    // scalars appear far more often than their share of the code space would give.
    std::uint32_t scalar() {
        switch (between(0, 3)) {
            case 0:
                return static_cast<std::uint32_t>(between(0, 0x7F));
            case 1:
                return static_cast<std::uint32_t>(between(0x80, 0x7FF));
            case 2: {
                // Draws from 0x800 to 0xF7FF, 0x800 values fewer than the class holds, and shifts
                // values at or above 0xD800 up by 0x800. So 0xD800 becomes 0xE000 and 0xF7FF
                // becomes 0xFFFF, and no surrogate is ever produced.
                auto value = static_cast<std::uint32_t>(between(0x800, 0xFFFF - 0x800));
                return value >= 0xD800 ? value + 0x800 : value;  // skip the surrogates
            }
            default:
                return static_cast<std::uint32_t>(between(0x10000, 0x10FFFF));
        }
    }

    // A well-formed UTF-8 text of minBytes to maxBytes bytes, cut on whole scalars.
    std::string text(std::int64_t minBytes, std::int64_t maxBytes) {
        // The byte budget is drawn once; scalars are added until the next one would not fit.
        const auto budget = static_cast<std::size_t>(between(minBytes, maxBytes));
        std::string result;
        while (true) {
            const std::uint32_t c = scalar();
            std::string encoded;
            // Standard UTF-8 by scalar value: one byte below 0x80, two below 0x800, three below
            // 0x10000, otherwise four, with each continuation byte carrying six bits.
            if (c < 0x80) {
                encoded = {static_cast<char>(c)};
            } else if (c < 0x800) {
                encoded = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            } else if (c < 0x10000) {
                encoded = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (c & 0x3F))};
            } else {
                encoded = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
            }
            // Stops at the first scalar that would overflow the budget rather than trying a
            // shorter one. The text therefore ends on a whole scalar but may fall short of
            // minBytes.
            if (result.size() + encoded.size() > budget) break;
            result += encoded;
        }
        // One append rather than a loop of single characters: the loop trips a false
        // -Wstringop-overflow in g++ 12 at -O3.
        const auto least = static_cast<std::size_t>(minBytes);
        // Padding with ASCII keeps the text well formed and brings it up to minBytes. For example,
        // minBytes 1, a budget of 1 and a first scalar of two bytes leave an empty result, which
        // becomes "a".
        if (result.size() < least) result.append(least - result.size(), 'a');
        return result;
    }

    ControlMessage offer() {
        std::string hex;
        // Builds 32 random lowercase hex digits, so TransferId::parse is expected to accept them.
        for (int i = 0; i < 32; ++i) hex += "0123456789abcdef"[between(0, 15)];
        const TransferId id = *TransferId::parse(hex);
        // Cases 0 and 1 give single-item text and notification offers; the other two give a file
        // offer. Texts start at size 1 and notifications at size 2, the smallest sizes parse
        // accepts.
        switch (between(0, 3)) {
            case 0:
                return Offer{id, {unnamed(ItemKind::Text, between(1, ProtocolLimits::MAX_TEXT_SIZE))}};
            case 1:
                return Offer{id, {unnamed(ItemKind::Notification, between(2, ProtocolLimits::MAX_NOTIFICATION_SIZE))}};
            default: {
                // The upper bound is MAX_ITEMS_PER_OFFER one time in ten and 8 otherwise, so
                // full-size offers are covered without every offer being large.
                const auto count = between(1, between(0, 9) == 0 ? ProtocolLimits::MAX_ITEMS_PER_OFFER : 8);
                std::vector<OfferItem> items;
                for (std::int64_t i = 0; i < count; ++i) {
                    // Each size is at most MAX_SAFE_INTEGER / count, so the sizes of count items
                    // cannot add up past MAX_SAFE_INTEGER and break the total-size rule. Names
                    // start at one byte because parse refuses empty names.
                    items.push_back(OfferItem{
                        ItemKind::File, between(0, ProtocolLimits::MAX_SAFE_INTEGER / count),
                        text(1, ProtocolLimits::MAX_ITEM_NAME_BYTES),
                        maybe() ? std::optional(between(0, ProtocolLimits::MAX_SAFE_INTEGER)) : std::nullopt,
                        maybe() ? std::optional(text(0, ProtocolLimits::MAX_MEDIA_TYPE_BYTES)) : std::nullopt});
                }
                return Offer{id, std::move(items)};
            }
        }
    }

    ControlMessage accept() {
        std::vector<HeldItem> items;
        // index starts at -1 and grows by 1 to 1000 on each step, so indices are non-negative and
        // strictly increasing, as parse requires. At most 12 steps of 1000 stay far below the
        // int32 limit.
        std::int64_t index = -1;
        const auto count = between(0, 12);
        for (std::int64_t i = 0; i < count; ++i) {
            index += between(1, 1000);
            if (maybe()) {
                items.emplace_back(HeldDone{static_cast<std::int32_t>(index)});
            } else {
                std::string hash;
                for (int h = 0; h < 64; ++h) hash += "0123456789abcdef"[between(0, 15)];
                // Offsets start at 1 because parse refuses offset zero; the hash is 64 lowercase
                // hex digits, the only form parse accepts.
                items.emplace_back(HeldPartial{static_cast<std::int32_t>(index),
                                               between(1, ProtocolLimits::MAX_SAFE_INTEGER), std::move(hash)});
            }
        }
        return Accept{std::move(items)};
    }

    // The single random source; every draw advances it, so the order of calls fixes which messages
    // come out.
    std::mt19937 random_;
};

// Each message is encoded and parsed back. ASSERT_EQ stops at the first mismatch and prints its
// number and the encoded text.
TEST(ControlMessageCodec, RuleAbidingMessagesReadBackEqual) {
    MessageGenerator generator(20261213);
    for (int i = 0; i < 3000; ++i) {
        const ControlMessage message = generator.next();
        const auto bytes = ControlMessageCodec::encode(message);
        const auto parsed = ControlMessage::parse(bytes);
        ASSERT_EQ(parsed, Parsed<ControlMessage>{Valid{message}}) << "message " << i << ": " << textOf(bytes);
    }
}

// violationAgainst returns the message for the first entry that breaks a rule against the offer,
// or nullopt when none does. Entries are checked in order, so once one entry fails, later entries
// are never reported.
TEST(AcceptViolation, FirstBrokenRuleAgainstTheOfferIsNamed) {
    // Item 1 is an empty file, so any partial offset for it exceeds its size. An offset equal to
    // an item's size, such as 100 for item 0, is allowed.
    const Offer offer{ID,
                      {OfferItem{ItemKind::File, 100, "a", std::nullopt, std::nullopt},
                       OfferItem{ItemKind::File, 0, "empty", std::nullopt, std::nullopt},
                       OfferItem{ItemKind::File, 50, "c", std::nullopt, std::nullopt}}};
    // A text may be held as done but not partially, because offsets apply only to files.
    const Offer textOffer{ID, {unnamed(ItemKind::Text, 10)}};
    struct Case {
        std::string name;
        Offer offer;
        Accept accept;
        std::optional<std::string> violation;
    };
    const Case cases[] = {
        {"nothing held", offer, Accept{}, std::nullopt},
        {"every item done", offer, Accept{{HeldDone{0}, HeldDone{1}, HeldDone{2}}}, std::nullopt},
        {"partial up to the whole size", offer, Accept{{HeldPartial{0, 100, HASH}}}, std::nullopt},
        {"index past the last item", offer, Accept{{HeldDone{3}}}, "index out of range"},
        {"negative index", offer, Accept{{HeldDone{-1}}}, "index out of range"},
        {"partial beyond the size", offer, Accept{{HeldPartial{2, 51, HASH}}}, "offset beyond the item's size"},
        {"partial of an empty file", offer, Accept{{HeldPartial{1, 1, HASH}}}, "offset beyond the item's size"},
        {"partial of a text", textOffer, Accept{{HeldPartial{0, 1, HASH}}}, "offset for an item that is not a file"},
        {"done of a text", textOffer, Accept{{HeldDone{0}}}, std::nullopt},
        {"only the first broken rule", offer, Accept{{HeldPartial{0, 101, HASH}, HeldDone{9}}},
         "offset beyond the item's size"},
        {"later rule after a good entry", offer, Accept{{HeldDone{0}, HeldPartial{5, 1, HASH}}}, "index out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.accept.violationAgainst(c.offer), c.violation);
    }
}

// A member renders as its name with its fields in parentheses, "none" for an absent optional and
// brackets for lists. A field-less member is its bare name, and parse outcomes are wrapped the
// same way.
TEST(ControlMessageText, MembersRenderAsNameAndFields) {
    EXPECT_EQ(toString(ControlMessage{Pause{}}), "Pause");
    EXPECT_EQ(toString(ControlMessage{Item{1, 2}}), "Item(index=1, offset=2)");
    EXPECT_EQ(toString(ControlMessage{Error{ErrorCode::Storage, std::nullopt}}), "Error(code=Storage, detail=none)");
    EXPECT_EQ(toString(ControlMessage{Accept{{HeldDone{0}}}}), "Accept(items=[HeldDone(index=0)])");
    EXPECT_EQ(toString(Parsed<ControlMessage>{Declined{DeclineReason::Busy}}), "Declined(reason=Busy)");
    EXPECT_EQ(toString(Parsed<ControlMessage>{Fatal{"empty text"}}), "Fatal(detail=empty text)");
    EXPECT_EQ(toString(Parsed<ControlMessage>{Valid<ControlMessage>{Cancel{}}}), "Valid(value=Cancel)");
}

}  // namespace
}  // namespace twn::core::protocol::message
