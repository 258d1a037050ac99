/*
 * Tests the helpers around the handshake that need no connection or loop. fitHello cuts the
 * device's own name and rejects out-of-range fields with std::invalid_argument.
 * frameHandshakeMessage prefixes a two-byte length, and the prologue label and the text form of a
 * failed HandshakeResult are checked as fixed values.
 */
#include "core/channel/Handshake.hpp"

#include "core/channel/HandshakeResult.hpp"
#include "core/protocol/ProtocolLimits.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::channel {
namespace {

using protocol::message::Hello;
using protocol::message::ItemKind;

// A Hello with the default record limit and one accepted kind, so only the name varies between
// cases.
Hello helloNamed(std::string name) {
    return {std::move(name), "linux", "1.0", protocol::ProtocolLimits::DEFAULT_MAX_RECORD, {ItemKind::File}};
}

std::string repeat(std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

TEST(HandshakeFrame, OwnNameIsCutToWholeScalarsWithinBothLimits) {
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
    struct Case {
        std::string_view name;
        std::string given;
        std::string expected;
    };
    // The cases sit around 64 scalars and 256 bytes. In the mixed case, 63 two-byte scalars and
    // two four-byte ones make 65 scalars in 134 bytes; keeping the first 64 drops the last
    // four-byte scalar and leaves 130 bytes.
    const Case cases[] = {
        {"short name unchanged", "Kitchen", "Kitchen"},
        {"70 scalars cut to 64", repeat("a", 70), repeat("a", 64)},
        {"64 four-byte scalars are exactly 256 bytes and pass", repeat(grin, 64), repeat(grin, 64)},
        {"65 four-byte scalars lose the last", repeat(grin, 65), repeat(grin, 64)},
        {"65 scalars of mixed size keep their first 64", repeat("\xC3\xA9", 63) + grin + grin,
         repeat("\xC3\xA9", 63) + grin},
        {"empty name stays empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hello fitted = fitHello(helloNamed(c.given));
        EXPECT_EQ(fitted.name, c.expected);
        // Whatever the cut, the encoded Hello must stay within MAX_HELLO_BYTES.
        EXPECT_LE(fitted.encode().size(), Handshake::MAX_HELLO_BYTES);
    }
}

TEST(HandshakeFrame, OwnHelloLimitsAreCheckedAtTheirBounds) {
    struct Case {
        std::string_view name;
        std::int32_t maxRecord;
        std::size_t platformBytes;
        std::size_t appBytes;
        std::optional<std::string_view> error;
    };
    // Each limit is probed one step inside and one outside: maxRecord from 16384 to 1048576,
    // platform up to 16 bytes, app version up to 32 bytes.
    const Case cases[] = {
        {"smallest maxRecord", 16384, 5, 3, std::nullopt},
        {"largest maxRecord", 1048576, 5, 3, std::nullopt},
        {"maxRecord one below", 16383, 5, 3, "maxRecord out of range"},
        {"maxRecord one above", 1048577, 5, 3, "maxRecord out of range"},
        {"platform of 16 bytes", 262144, 16, 3, std::nullopt},
        {"platform of 17 bytes", 262144, 17, 3, "platform too long"},
        {"app version of 32 bytes", 262144, 5, 32, std::nullopt},
        {"app version of 33 bytes", 262144, 5, 33, "app version too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hello hello = helloNamed("n");
        hello.maxRecord = c.maxRecord;
        hello.platform = std::string(c.platformBytes, 'p');
        hello.app = std::string(c.appBytes, '1');
        if (c.error) {
            try {
                (void)fitHello(hello);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& error) {
                EXPECT_EQ(std::string_view(error.what()), *c.error);
            }
        } else {
            // A Hello inside every limit comes back unchanged, name included.
            EXPECT_EQ(fitHello(hello), hello);
        }
    }
}

TEST(HandshakeFrame, WorstCaseHelloWithinTheLimitsStillFits) {
    // Control characters are escaped six bytes each: the largest JSON the limits allow.
    Hello hello = helloNamed(std::string(200, '\x01'));
    hello.platform = std::string(16, '\x01');
    hello.app = std::string(32, '\x01');
    hello.maxRecord = protocol::ProtocolLimits::MAX_MAX_RECORD;
    hello.accepts = {ItemKind::File, ItemKind::Text, ItemKind::Notification};
    const Hello fitted = fitHello(hello);
    // Even here 200 characters are cut to 64, so the escaped name is 64 × 6 = 384 bytes of JSON.
    EXPECT_EQ(fitted.name, std::string(64, '\x01'));
    EXPECT_LE(fitted.encode().size(), Handshake::MAX_HELLO_BYTES);
}

TEST(HandshakeFrame, MessagesCarryTheirLengthInTwoBytesUpToTheLimit) {
    const std::vector<std::uint8_t> largest(Handshake::MAX_HANDSHAKE_MESSAGE, 7);
    const auto framed = frameHandshakeMessage(largest);
    ASSERT_EQ(framed.size(), 2 + largest.size());
    // The length goes first, high byte then low: 0x04 0x00 makes MAX_HANDSHAKE_MESSAGE 1024, and
    // 32 encodes as 0x00 0x20.
    EXPECT_EQ(framed[0], 0x04);
    EXPECT_EQ(framed[1], 0x00);
    EXPECT_EQ(frameHandshakeMessage(std::vector<std::uint8_t>(32, 1))[1], 32);
    // One byte past the limit is refused with std::logic_error instead of being framed.
    EXPECT_THROW((void)frameHandshakeMessage(std::vector<std::uint8_t>(Handshake::MAX_HANDSHAKE_MESSAGE + 1)),
                 std::logic_error);
}

TEST(HandshakeFrame, PrologueLabelIsTheProtocolsTenByteName) {
    EXPECT_EQ(std::string(Handshake::PROLOGUE_LABEL.begin(), Handshake::PROLOGUE_LABEL.end()), "tarnwick/3");
}

TEST(HandshakeFrame, FailedResultNamesItsFailure) {
    const HandshakeResult failed = handshake_result::Failed{
        handshake_failure::ConnectionLost{handshake_failure::ConnectionLost::Reason::TimedOut}};
    // toString nests the failure and its fields in the same Name(field=value) form that the
    // handshake tests compare against.
    EXPECT_EQ(toString(failed), "Failed(failure=ConnectionLost(reason=TimedOut))");
    EXPECT_EQ(toString(HandshakeResult{handshake_result::Failed{handshake_failure::NoCommonVersion{true}}}),
              "Failed(failure=NoCommonVersion(peerIsOlder=true))");
}

}  // namespace
}  // namespace twn::core::channel
