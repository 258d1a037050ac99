/*
 * Checks how ConnectionReader, here with a 16-byte buffer over one end of an in-memory pipe, hands
 * out bytes. It covers which end-of-stream cases readFully reports as false and which it throws
 * for, the order in which buffered and direct reads are served, and how a failed read surfaces.
 */
#include "core/channel/ConnectionReader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/channel/ChannelTestSupport.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "support/LoopTest.hpp"
#include "support/PipeConnection.hpp"

namespace twn::core::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::counting;

struct ReaderTest : test::LoopTest {
    // Runs the loop for each step, so the bytes, and the end if asked for, are already waiting
    // before the reader is called.
    void peerSends(const Bytes& bytes, bool thenEnd) {
        run(peer->write(bytes));
        if (thenEnd) run(peer->shutdownOutput());
    }

    std::shared_ptr<test::PipeConnection> own, peer;
    std::unique_ptr<ConnectionReader> reader;

    void SetUp() override {
        std::tie(own, peer) = test::PipeConnection::makePair(1 << 20);
        // The 16-byte buffer is what makes the 3-then-13 split and the direct read below come out.
        reader = std::make_unique<ConnectionReader>(own, 16);
    }
};

TEST_F(ReaderTest, ReadFullyTellsACleanEndFromATruncatedMessage) {
    struct Case {
        std::string_view name;
        std::size_t sent;
        bool expected;
        bool throws;
    };
    const Case cases[] = {
        {"whole message", 4, true, false},
        {"nothing before the end", 0, false, false},
        {"3 of 4 bytes", 3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called again so each case gets a fresh pipe and reader, replacing those of the
        // previous case.
        SetUp();
        peerSends(counting(c.sent), true);
        Bytes destination(4);
        try {
            // A clean end before any byte gives false; an end after 3 of the 4 bytes throws
            // instead of returning a short read.
            EXPECT_EQ(run(reader->readFully(destination)), c.expected);
            EXPECT_FALSE(c.throws);
        } catch (const ConnectionLostException& e) {
            EXPECT_TRUE(c.throws);
            EXPECT_STREQ(e.what(), "stream ended inside a message");
        }
    }
}

TEST_F(ReaderTest, HandsOutBufferedBytesBeforeReadingAgainAndReadsLargeRangesDirectly) {
    peerSends(counting(100), true);
    Bytes small(3);
    EXPECT_EQ(run(reader->readSome(small)), 3);
    EXPECT_EQ(small, (Bytes{0, 1, 2}));
    EXPECT_EQ(reader->buffered(), 13u) << "one read of the 16-byte buffer";

    Bytes large(40);
    EXPECT_EQ(run(reader->readSome(large)), 13) << "the buffer is drained first";
    // With the buffer empty and 40 at least the buffer size, the bytes go straight into the
    // destination: bytes 16 through 55.
    EXPECT_EQ(run(reader->readSome(large)), 40) << "then read straight from the connection";
    EXPECT_EQ(large[0], 16);
    EXPECT_EQ(reader->buffered(), 0u);

    Bytes rest(100);
    // Bytes 56 to 99 remain, 44 in all, so the last one lands at index 43.
    EXPECT_TRUE(run(reader->readFully(std::span(rest).first(44))));
    EXPECT_EQ(rest[43], 99);
    EXPECT_EQ(run(reader->readSome(rest)), RawConnection::END_OF_STREAM);
    // At a clean end between messages, readFully returns false instead of throwing.
    EXPECT_FALSE(run(reader->readFully(rest)));
}

TEST_F(ReaderTest, ConnectionFailureSurfacesAsConnectionLost) {
    own->failReads("connection reset");
    Bytes destination(4);
    EXPECT_THROW(run(reader->readFully(destination)), ConnectionLostException);
}

}  // namespace
}  // namespace twn::core::channel
