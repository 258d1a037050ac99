/*
 * Tests ControlMessage::parse on hand-written JSON and sorts each input into one of three
 * outcomes. Valid carries the message built, Declined carries a reason for an offer this side will
 * not take, and Fatal carries the detail of the first broken rule. Small builders put offer text
 * and expected Offer values together around the fixed transfer id TID. The cases pin byte limits
 * on names, media types and details, item count and size limits per kind, and the order in which
 * the checks run. The last test shows that the plaintext size window is checked before any JSON is
 * read.
 */
#include "core/protocol/message/ControlMessage.hpp"

#include "core/protocol/message/MessageTesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace twn::core::protocol::message {
namespace {

const std::string TID = "0123456789abcdef0123456789abcdef";

// Wraps item entries that are already joined into a full offer; an empty string gives an offer
// with an empty items array.
std::string offerOf(const std::string& items) {
    return R"({"type":"offer","transferId":")" + TID + R"(","items":[)" + items + "]}";
}

// name is pasted in without escaping, so it must hold no quote or backslash.
std::string fileEntry(const std::string& name, std::int64_t size = 1) {
    return R"({"kind":"file","name":")" + name + R"(","size":)" + std::to_string(size) + "}";
}

std::string repeated(const std::string& entry, int count) {
    std::string items;
    // repeated(e, 3) gives e,e,e, with commas only between entries.
    for (int i = 0; i < count; ++i) items += (i == 0 ? "" : ",") + entry;
    return items;
}

// Repeats the given bytes count times, so the length is count times their size. For example, 127
// copies of a two-byte character give 254 bytes.
std::string utf8Bytes(std::string_view twoByteCharacter, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += twoByteCharacter;
    return text;
}

// Parses the bytes of text, the same entry point the codec tests use.
Parsed<ControlMessage> parse(const std::string& text) {
    return ControlMessage::parse(bytesOf(text));
}

Offer offer(std::vector<OfferItem> items) {
    return Offer{*TransferId::parse(TID), std::move(items)};
}

// The optional fields default to absent, matching entries that leave those keys out.
OfferItem file(std::string name, std::int64_t size, std::optional<std::int64_t> modifiedAt = std::nullopt,
               std::optional<std::string> mediaType = std::nullopt) {
    return OfferItem{ItemKind::File, size, std::move(name), modifiedAt, std::move(mediaType)};
}

TEST(ControlMessageParse, ValidMessagesReadAsTheirMembers) {
    struct Case {
        std::string name;
        std::string json;
        ControlMessage expected;
    };
    // A 255-byte name is the largest accepted; the Fatal cases refuse 256.
    const std::string name255 = std::string(255, 'n');
    const std::string twoByteName = utf8Bytes("\xc3\xa9", 127) + "a";  // 255 bytes, 128 scalars
    // Limits are in bytes, not characters, so the 255-byte two-byte name passes. Unknown keys,
    // file keys on a text, null optional fields and extra keys on pause are ignored rather than
    // refused. An unknown decline reason reads as Rejected and an unknown error code as Internal,
    // so neither is Fatal.
    const Case cases[] = {
        {"one file", offerOf(fileEntry("a.txt", 3)), offer({file("a.txt", 3)})},
        {"file with every field",
         offerOf(R"({"kind":"file","name":"a.txt","size":3,"modifiedAt":1700000000000,"mediaType":"text/plain"})"),
         offer({file("a.txt", 3, 1700000000000, "text/plain")})},
        {"empty file", offerOf(fileEntry("a", 0)), offer({file("a", 0)})},
        {"largest safe file size", offerOf(fileEntry("a", 9007199254740991)), offer({file("a", 9007199254740991)})},
        {"name of 255 bytes", offerOf(fileEntry(name255)), offer({file(name255, 1)})},
        {"name of 255 bytes in two-byte characters", offerOf(fileEntry(twoByteName)), offer({file(twoByteName, 1)})},
        {"media type of 127 bytes",
         offerOf(R"({"kind":"file","name":"a","size":1,"mediaType":")" + std::string(127, 'm') + "\"}"),
         offer({file("a", 1, std::nullopt, std::string(127, 'm'))})},
        {"empty media type", offerOf(R"({"kind":"file","name":"a","size":1,"mediaType":""})"),
         offer({file("a", 1, std::nullopt, "")})},
        {"null optional fields are absent",
         offerOf(R"({"kind":"file","name":"a","size":1,"modifiedAt":null,"mediaType":null})"), offer({file("a", 1)})},
        {"unknown keys are ignored", offerOf(R"({"kind":"file","name":"a","size":1,"colour":[1,{"x":2}]})"),
         offer({file("a", 1)})},
        {"text at its size limit", offerOf(R"({"kind":"text","size":1048576})"),
         offer({unnamed(ItemKind::Text, 1048576)})},
        {"file keys of a text are ignored",
         offerOf(R"({"kind":"text","size":1,"name":5,"modifiedAt":"x","mediaType":false})"),
         offer({unnamed(ItemKind::Text, 1)})},
        {"notification at its size limit", offerOf(R"({"kind":"notification","size":262144})"),
         offer({unnamed(ItemKind::Notification, 262144)})},
        {"smallest notification", offerOf(R"({"kind":"notification","size":2})"),
         offer({unnamed(ItemKind::Notification, 2)})},
        {"several files", offerOf(fileEntry("a", 1) + "," + fileEntry("b", 2)), offer({file("a", 1), file("b", 2)})},
        {"empty accept", R"({"type":"accept","items":[]})", Accept{}},
        {"accept with held items",
         R"({"type":"accept","items":[{"index":0,"done":true},{"index":2,"offset":7,"prefixHash":")" + HASH +
             R"("},{"index":5,"done":true}]})",
         Accept{{HeldDone{0}, HeldPartial{2, 7, HASH}, HeldDone{5}}}},
        {"done null beside an offset",
         R"({"type":"accept","items":[{"index":0,"done":null,"offset":1,"prefixHash":")" + HASH + "\"}]}",
         Accept{{HeldPartial{0, 1, HASH}}}},
        {"largest index in accept", R"({"type":"accept","items":[{"index":2147483647,"done":true}]})",
         Accept{{HeldDone{2147483647}}}},
        {"decline", R"({"type":"decline","reason":"not_allowed"})", Decline{DeclineReason::NotAllowed}},
        {"decline for an unknown reason", R"({"type":"decline","reason":"sleepy"})", Decline{DeclineReason::Rejected}},
        {"item", R"({"type":"item","index":2147483647,"offset":9007199254740991})", Item{2147483647, 9007199254740991}},
        {"item done", R"({"type":"itemDone","index":3})", ItemDone{3}},
        {"complete", R"({"type":"complete"})", Complete{}},
        {"cancel", R"({"type":"cancel"})", Cancel{}},
        {"pause with extra keys", R"({"type":"pause","index":-1,"why":{"a":[null]}})", Pause{}},
        {"resume", R"({"type":"resume"})", Resume{}},
        {"error without detail", R"({"type":"error","code":"storage"})", Error{ErrorCode::Storage, std::nullopt}},
        {"error with null detail", R"({"type":"error","code":"storage","detail":null})",
         Error{ErrorCode::Storage, std::nullopt}},
        {"error detail of 256 bytes", R"({"type":"error","code":"internal","detail":")" + std::string(256, 'd') + "\"}",
         Error{ErrorCode::Internal, std::string(256, 'd')}},
        {"error with an unknown code", R"({"type":"error","code":"on_fire","detail":"x"})",
         Error{ErrorCode::Internal, "x"}},
        {"whitespace around the object", " \t\r\n{ \"type\" : \"cancel\" }\n", Cancel{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.json), Parsed<ControlMessage>{Valid<ControlMessage>{c.expected}});
    }
}

// 500 is the largest item count; 501 is Fatal further down.
TEST(ControlMessageParse, FiveHundredFilesAreValid) {
    const auto parsed = parse(offerOf(repeated(fileEntry("f", 1), 500)));
    // get_if yields null when the outcome is not Valid, and the ASSERT then prints the outcome
    // instead of crashing on get.
    const auto* valid = std::get_if<Valid<ControlMessage>>(&parsed);
    ASSERT_NE(valid, nullptr) << toString(parsed);
    EXPECT_EQ(std::get<Offer>(valid->value).items.size(), 500u);
}

// An unknown kind is Declined as Unsupported before the one-item rule and the size limit apply,
// and its entry needs only a size. The name of 7 in the last case is never checked.
TEST(ControlMessageParse, OffersThisSideCannotTakeAreDeclined) {
    struct Case {
        std::string name;
        std::string json;
        DeclineReason expected;
    };
    const Case cases[] = {
        {"text over its limit", offerOf(R"({"kind":"text","size":1048577})"), DeclineReason::TooLarge},
        {"notification over its limit", offerOf(R"({"kind":"notification","size":262145})"), DeclineReason::TooLarge},
        {"unknown kind", offerOf(R"({"kind":"hologram","size":1})"), DeclineReason::Unsupported},
        {"kind in other letter case", offerOf(R"({"kind":"File","name":"a","size":1})"), DeclineReason::Unsupported},
        {"unknown kind wins over the one-item rule",
         offerOf(R"({"kind":"text","size":1},{"kind":"hologram","size":1})"), DeclineReason::Unsupported},
        {"unknown kind wins over too large", offerOf(R"({"kind":"text","size":2000000},{"kind":"hologram","size":1})"),
         DeclineReason::Unsupported},
        {"unknown kind needs no other key of its entry", offerOf(R"({"kind":"hologram","size":0,"name":7})"),
         DeclineReason::Unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.json), Parsed<ControlMessage>{Declined{c.expected}});
    }
}

TEST(ControlMessageParse, BrokenRulesAreFatalWithTheirDetail) {
    struct Case {
        std::string name;
        std::string json;
        std::string_view detail;
    };
    const std::string tooLongName = utf8Bytes("\xc3\xa9", 128);  // 256 bytes
    const std::string accept = R"({"type":"accept","items":[)";
    // Several cases fix the order of checks. A missing size is Fatal even for an unknown kind, and
    // a malformed entry after an unknown kind is still Fatal, so an unsupported kind does not end
    // the scan. The one-item rule is reported before an oversized text, and an unknown kind's size
    // still counts toward the total. Negative or fractional numbers fail as not an integer in
    // range, while a string fails as not a number.
    const Case cases[] = {
        // size window, strict reader, type
        {"empty plaintext", "", "control size out of bounds"},
        {"one byte", "{", "control size out of bounds"},
        {"oversized plaintext", "{\"type\":\"pause\",\"pad\":\"" + std::string(262144, 'x') + "\"}",
         "control size out of bounds"},
        {"not an object", "[1]", "not a JSON object"},
        {"duplicate key", R"({"type":"pause","type":"pause"})", "duplicate key"},
        {"ill-formed UTF-8", "{\"type\":\"pause\",\"x\":\"\xff\"}", "invalid UTF-8"},
        {"empty object", "{}", "missing type"},
        {"null type", R"({"type":null})", "missing type"},
        {"number as type", R"({"type":5})", "type is not a string"},
        {"type in other letter case", R"({"type":"Offer"})", "unknown message type"},
        {"itemDone in lower case", R"({"type":"itemdone","index":1})", "unknown message type"},
        {"itemDone in upper case", R"({"type":"ITEMDONE","index":1})", "unknown message type"},
        {"unknown type", R"({"type":"hello"})", "unknown message type"},
        // offer
        {"no transfer id", R"({"type":"offer","items":[]})", "missing transferId"},
        {"upper-case transfer id",
         R"({"type":"offer","transferId":"0123456789ABCDEF0123456789abcdef","items":[{"kind":"text","size":1}]})",
         "transferId is not 32 lowercase hex"},
        {"short transfer id", R"({"type":"offer","transferId":"0123","items":[]})",
         "transferId is not 32 lowercase hex"},
        {"no items", R"({"type":"offer","transferId":")" + TID + "\"}", "missing items"},
        {"items not an array", R"({"type":"offer","transferId":")" + TID + R"(","items":{}})", "items is not an array"},
        {"no item", offerOf(""), "item count out of bounds"},
        {"501 items", offerOf(repeated(fileEntry("f", 1), 501)), "item count out of bounds"},
        {"item not an object", offerOf("1"), "item is not an object"},
        {"null item", offerOf("null"), "item is not an object"},
        {"no kind", offerOf(R"({"size":1})"), "missing kind"},
        {"kind not a string", offerOf(R"({"kind":1,"size":1})"), "kind is not a string"},
        {"no size", offerOf(R"({"kind":"file","name":"a"})"), "missing size"},
        {"unknown kind without size", offerOf(R"({"kind":"hologram"})"), "missing size"},
        {"negative size", offerOf(R"({"kind":"file","name":"a","size":-1})"), "size is not an integer in range"},
        {"fractional size", offerOf(R"({"kind":"file","name":"a","size":1.5})"), "size is not an integer in range"},
        {"size as a string", offerOf(R"({"kind":"file","name":"a","size":"1"})"), "size is not a number"},
        {"no name", offerOf(R"({"kind":"file","size":1})"), "missing name"},
        {"empty name", offerOf(fileEntry("")), "name length out of bounds"},
        {"name of 256 bytes", offerOf(fileEntry(std::string(256, 'n'))), "name length out of bounds"},
        {"name of 256 bytes in two-byte characters", offerOf(fileEntry(tooLongName)), "name length out of bounds"},
        {"negative modification time", offerOf(R"({"kind":"file","name":"a","size":1,"modifiedAt":-5})"),
         "modifiedAt is not an integer in range"},
        {"media type of 128 bytes",
         offerOf(R"({"kind":"file","name":"a","size":1,"mediaType":")" + std::string(128, 'm') + "\"}"),
         "mediaType too long"},
        {"media type not a string", offerOf(R"({"kind":"file","name":"a","size":1,"mediaType":5})"),
         "mediaType is not a string"},
        {"empty text", offerOf(R"({"kind":"text","size":0})"), "empty text"},
        {"notification of one byte", offerOf(R"({"kind":"notification","size":1})"), "notification too small"},
        {"two texts", offerOf(R"({"kind":"text","size":1},{"kind":"text","size":1})"),
         "text and notification offers carry exactly one item"},
        {"two texts, one too large", offerOf(R"({"kind":"text","size":1},{"kind":"text","size":2000000})"),
         "text and notification offers carry exactly one item"},
        {"a file beside a notification", offerOf(fileEntry("a") + R"(,{"kind":"notification","size":5})"),
         "text and notification offers carry exactly one item"},
        {"malformed entry after an unknown kind", offerOf(R"({"kind":"hologram","size":1},)" + fileEntry("")),
         "name length out of bounds"},
        {"sizes adding up to 2^53", offerOf(fileEntry("a", 9007199254740991) + "," + fileEntry("b", 1)),
         "total size out of range"},
        {"unknown kind counts toward the total",
         offerOf(fileEntry("a", 9007199254740991) + R"(,{"kind":"hologram","size":1})"), "total size out of range"},
        // accept
        {"accept without items", R"({"type":"accept"})", "missing items"},
        {"accept entry not an object", accept + "[]]}", "accept entry is not an object"},
        {"accept entry without index", accept + R"({"done":true}]})", "missing index"},
        {"accept index beyond 32 bits", accept + R"({"index":2147483648,"done":true}]})", "index out of range"},
        {"repeated index", accept + R"({"index":0,"done":true},{"index":2,"done":true},{"index":2,"done":true}]})",
         "indices not strictly increasing"},
        {"falling index", accept + R"({"index":3,"done":true},{"index":1,"done":true}]})",
         "indices not strictly increasing"},
        {"done and offset", accept + R"({"index":0,"done":true,"offset":1,"prefixHash":")" + HASH + "\"}]}",
         "entry must have exactly one of done and offset"},
        {"neither done nor offset", accept + R"({"index":0}]})", "entry must have exactly one of done and offset"},
        {"done null, no offset", accept + R"({"index":0,"done":null}]})",
         "entry must have exactly one of done and offset"},
        {"done false", accept + R"({"index":0,"done":false}]})", "done must be true"},
        {"done as a number", accept + R"({"index":0,"done":1}]})", "done must be true"},
        {"done as a string", accept + R"({"index":0,"done":"true"}]})", "done must be true"},
        {"offset zero", accept + R"({"index":0,"offset":0,"prefixHash":")" + HASH + "\"}]}", "offset must be positive"},
        {"negative offset", accept + R"({"index":0,"offset":-1,"prefixHash":")" + HASH + "\"}]}",
         "offset is not an integer in range"},
        {"offset without hash", accept + R"({"index":0,"offset":1}]})", "missing prefixHash"},
        {"hash of 63 characters", accept + R"({"index":0,"offset":1,"prefixHash":")" + HASH.substr(1) + "\"}]}",
         "prefixHash is not 64 lowercase hex"},
        {"upper-case hash", accept + R"({"index":0,"offset":1,"prefixHash":"A)" + HASH.substr(1) + "\"}]}",
         "prefixHash is not 64 lowercase hex"},
        // decline, item, itemDone, error
        {"decline without reason", R"({"type":"decline"})", "missing reason"},
        {"reason not a string", R"({"type":"decline","reason":3})", "reason is not a string"},
        {"item index beyond 32 bits", R"({"type":"item","index":2147483648,"offset":0})", "index out of range"},
        {"item without offset", R"({"type":"item","index":1})", "missing offset"},
        {"item index as a string", R"({"type":"item","index":"1","offset":0})", "index is not a number"},
        {"item offset beyond 2^53", R"({"type":"item","index":1,"offset":9007199254740992})",
         "offset is not an integer in range"},
        {"item done without index", R"({"type":"itemDone"})", "missing index"},
        {"item done index beyond 32 bits", R"({"type":"itemDone","index":2147483648})", "index out of range"},
        {"error without code", R"({"type":"error","detail":"x"})", "missing code"},
        {"error detail of 257 bytes", R"({"type":"error","code":"internal","detail":")" + std::string(257, 'd') + "\"}",
         "detail too long"},
        {"error detail not a string", R"({"type":"error","code":"internal","detail":5})", "detail is not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal carries the detail as an owned string, so the string_view from the table is copied
        // for the comparison.
        EXPECT_EQ(parse(c.json), Parsed<ControlMessage>{Fatal{std::string(c.detail)}});
    }
}

TEST(ControlMessageParse, SizeWindowIsCheckedBeforeTheBytesAreRead) {
    // A plaintext of exactly the largest size is read; one byte more is refused unread.
    std::string largest = "{\"type\":\"pause\",\"pad\":\"\"}";
    // The padding goes between the two quotes of the pad value, just before the closing quote and
    // brace, and is sized so the whole text is exactly 262144 bytes.
    largest.insert(largest.size() - 2, std::string(262144 - largest.size(), 'x'));
    ASSERT_EQ(largest.size(), 262144u);
    EXPECT_EQ(parse(largest), Parsed<ControlMessage>{Valid<ControlMessage>{Pause{}}});
    // These 262145 bytes would be invalid UTF-8 if they were read; getting the size message
    // instead shows the length check runs first.
    std::string garbage(262145, '\xff');
    EXPECT_EQ(parse(garbage), Parsed<ControlMessage>{Fatal{"control size out of bounds"}});
}

}  // namespace
}  // namespace twn::core::protocol::message
