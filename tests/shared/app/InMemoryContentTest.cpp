/*
 * Tests in-memory outbound content: textContent sizes text in UTF-8 bytes, replaces ill-formed
 * bytes with U+FFFD and refuses empty or over-limit text. notificationContent keeps the encoded
 * notification within its limit, and BytesItem streams read from any offset within the item.
 * readAll opens a stream and drains it in fixed-size chunks, so the tests check delivered bytes as
 * well as the declared item size.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/protocol/message/NotificationPayload.hpp"
#include "shared/app/BytesItem.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "support/LoopTest.hpp"

namespace twn::shared::app::testing {
namespace {

using core::protocol::message::ItemKind;
using core::protocol::message::NotificationPayload;
using core::sender::ItemStream;

// Concatenates `times` copies of unit, reserving the full length first.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string text;
    text.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

class InMemoryContentTest : public test::LoopTest {
protected:
    /// Everything a stream opened at `offset` gives, read `chunk` bytes at a time.
    std::vector<std::uint8_t> readAll(core::sender::OutboundItem& source, std::int64_t offset, std::size_t chunk) {
        auto stream = run(source.open(offset));
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> buffer(chunk);
        for (;;) {
            const std::int32_t n = run(stream->read(buffer));
            if (n == ItemStream::END_OF_STREAM) break;
            EXPECT_GT(n, 0);
            all.insert(all.end(), buffer.begin(), buffer.begin() + n);
        }
        stream->close();
        return all;
    }
};

TEST_F(InMemoryContentTest, TextIsSizedInUtf8BytesAndKeptWithinTheLimit) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> sent;  // none: refused
    };
    // The text limit is 1 048 576 UTF-8 bytes.
    const std::string limit = repeat("a", 1048576);
    // A euro sign is three bytes: 300 000 of them make 900 000 bytes and fit, 400 000 make 1 200
    // 000 and are refused. A U+FFFD replacement adds three bytes: 1 048 574 + 3 is one byte over,
    // 1 048 573 + 3 is exactly the limit.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"one byte", "a", "a"},
        {"exactly the limit", limit, limit},
        {"one byte over", limit + "a", std::nullopt},
        {"900 000 bytes of three-byte characters", repeat("\u20ac", 300000), repeat("\u20ac", 300000)},
        {"1 200 000 bytes in fewer characters than the limit", repeat("\u20ac", 400000), std::nullopt},
        {"ill-formed byte sent as U+FFFD",
         "a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"the replacement's three bytes count against the limit", repeat("a", 1048574) + "\xff", std::nullopt},
        {"a replacement that just fits", repeat("a", 1048573) + "\xff", repeat("a", 1048573) + "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = textContent(c.text);
        ASSERT_EQ(content.has_value(), c.sent.has_value());
        if (!content) continue;
        EXPECT_EQ(content->item.kind, ItemKind::Text);
        EXPECT_EQ(content->item.size, static_cast<std::int64_t>(c.sent->size()));
        EXPECT_EQ(content->item.name, std::nullopt);
        EXPECT_EQ(content->item.modifiedAt, std::nullopt);
        EXPECT_EQ(content->item.mediaType, std::nullopt);
        // In-memory text cannot change after creation.
        EXPECT_TRUE(run(content->source->isUnchanged()));
        const auto delivered = readAll(*content->source, 0, 65536);
        EXPECT_EQ(std::string(delivered.begin(), delivered.end()), *c.sent);
    }
}

TEST_F(InMemoryContentTest, NotificationIsKeptWithinItsLimit) {
    NotificationPayload notification{"Messages", std::nullopt, std::string(), std::nullopt, 1700000000000};
    // Size of the encoding with empty text; text of size minus overhead bytes then makes the
    // encoding exactly size bytes, which the assertion below confirms.
    const std::size_t overhead = notification.encode().size();
    for (const std::size_t size : {std::size_t{262144}, std::size_t{262145}}) {
        SCOPED_TRACE(size);
        notification.text = std::string(size - overhead, 'n');
        const std::vector<std::uint8_t> encoded = notification.encode();
        ASSERT_EQ(encoded.size(), size);
        const auto content = notificationContent(notification);
        // 262 144 encoded bytes are accepted and one more is refused.
        ASSERT_EQ(content.has_value(), size == 262144);
        if (!content) continue;
        EXPECT_EQ(content->item.kind, ItemKind::Notification);
        EXPECT_EQ(content->item.size, 262144);
        EXPECT_EQ(readAll(*content->source, 0, 4096), encoded);
    }
}

TEST_F(InMemoryContentTest, StreamsReadFromTheirOffsetAndIndependently) {
    std::vector<std::uint8_t> bytes(25);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    // Each byte equals its index, so the first byte read shows where a stream started.
    BytesItem item(bytes);

    std::vector<std::uint8_t> buffer(100);
    auto fromTen = run(item.open(10));
    // Opened at 10, a 100-byte buffer takes the remaining 15 bytes in a single read.
    EXPECT_EQ(run(fromTen->read(buffer)), 15);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(run(fromTen->read(buffer)), ItemStream::END_OF_STREAM);

    // An offset equal to the size is valid and yields the end at once.
    auto atEnd = run(item.open(25));
    EXPECT_EQ(run(atEnd->read(buffer)), ItemStream::END_OF_STREAM);

    // Two streams over the same item keep separate positions: the first is at byte 4 after its
    // first read, while the second still starts at 0.
    auto first = run(item.open(0));
    auto second = run(item.open(0));
    std::vector<std::uint8_t> small(4);
    EXPECT_EQ(run(first->read(small)), 4);
    EXPECT_EQ(run(first->read(small)), 4);
    EXPECT_EQ(small[0], 4);
    EXPECT_EQ(run(second->read(small)), 4);
    EXPECT_EQ(small[0], 0);

    // 22 bytes from offset 3 in chunks of 7 end with a 1-byte read.
    EXPECT_EQ(readAll(item, 3, 7), std::vector<std::uint8_t>(bytes.begin() + 3, bytes.end()));
}

TEST_F(InMemoryContentTest, StreamOutlivesItsItem) {
    auto item = std::make_unique<BytesItem>(std::vector<std::uint8_t>{1, 2, 3});
    // The stream keeps its bytes after the item is destroyed: from offset 1 it still reads 2 and
    // 3.
    auto stream = run(item->open(1));
    item.reset();
    std::vector<std::uint8_t> buffer(8);
    EXPECT_EQ(run(stream->read(buffer)), 2);
    EXPECT_EQ(buffer[1], 3);
}

TEST_F(InMemoryContentTest, OpeningOutsideTheItemIsMisuse) {
    BytesItem item(std::vector<std::uint8_t>(5));
    // Offsets below zero or past the size (5 here) are refused with invalid_argument.
    EXPECT_THROW(run(item.open(-1)), std::invalid_argument);
    EXPECT_THROW(run(item.open(6)), std::invalid_argument);
}

}  // namespace
}  // namespace twn::shared::app::testing
