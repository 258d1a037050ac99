// What a peer can do to the record stream: every misbehaviour comes back from read as a value, and
// every loss closes the channel.
#include "core/channel/SecureChannel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/channel/ChannelTestSupport.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::RecordType;
using test::realCrypto;

// Each test talks to a real SecureChannel through a scripted peer that seals and opens records
// itself and writes raw bytes to the other end of the transport. run drives the test loop until
// the awaited operation completes.
class ScriptedPeerTest : public test::LoopTest {
protected:
    // Replaces the channel built by the member initializer below. Cases needing another setup call
    // this first, and loops call it per case to get a fresh channel and peer.
    void useSetup(const test::ChannelSetup& setup) { side = test::makeChannelAndPeer(realCrypto(), setup); }

    Bytes seal(RecordType type, const Bytes& plaintext) { return side.peer.sealer.seal(type, plaintext); }
    void send(const Bytes& bytes) { run(side.peer.end->write(bytes)); }
    void endOutput() { run(side.peer.end->shutdownOutput()); }
    Incoming read() { return run(side.channel->read()); }
    std::string readText() { return toString(read()); }
    /// The raw bytes the channel has written so far (the peer reads them without opening).
    Bytes takeWritten(std::size_t size) {
        Bytes bytes(size);
        std::size_t filled = 0;
        // A read returning zero or less ends the loop, so the result is shorter than size when the
        // channel wrote fewer bytes.
        while (filled < size) {
            const auto n = run(side.peer.end->read(std::span(bytes).subspan(filled)));
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(filled);
        return bytes;
    }

    test::ChannelAndPeer side = test::makeChannelAndPeer(realCrypto());
};

TEST_F(ScriptedPeerTest, ChangedTypeByteFailsToOpenOrToDecode) {
    struct Case {
        std::string_view name;
        RecordType sealedAs;
        std::size_t plaintextSize;
        std::uint8_t sentType;
        std::string expected;
    };
    // Byte 0 of a record is its type. Swapping control and data keeps a plausible header, so the
    // changed type shows up as a failed open. An unknown type, or a body the new type cannot have
    // (a 20-byte control as a ping, an empty ping as data), is a BadHeader.
    const Case cases[] = {
        {"control sent as data", RecordType::Control, 20, 2, "ConnectionLost(reason=FailedToOpen)"},
        {"data sent as control", RecordType::Data, 30, 1, "ConnectionLost(reason=FailedToOpen)"},
        {"control sent as ping", RecordType::Control, 20, 3, "ConnectionLost(reason=BadHeader)"},
        {"ping sent as data (too short for data)", RecordType::Ping, 0, 2, "ConnectionLost(reason=BadHeader)"},
        {"unknown type 0", RecordType::Data, 30, 0, "ConnectionLost(reason=BadHeader)"},
        {"unknown type 4", RecordType::Data, 30, 4, "ConnectionLost(reason=BadHeader)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSetup({});
        Bytes record = seal(c.sealedAs, Bytes(c.plaintextSize, 0x7b));
        record[0] = c.sentType;
        send(record);
        EXPECT_EQ(readText(), c.expected);
        // The first loss closes both the channel and its transport end.
        EXPECT_TRUE(side.channel->isClosed());
        EXPECT_TRUE(side.channelEnd->isClosed());
        EXPECT_EQ(readText(), c.expected) << "the first loss is final";
    }
}

TEST_F(ScriptedPeerTest, RecordsOutOfOrderFailToOpen) {
    // Each record's nonce is its position in the stream, so only the exact order opens.
    struct Case {
        std::string_view name;
        std::vector<int> order;
        std::size_t readable;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2}, 3},
        {"replayed", {0, 0}, 1},
        {"swapped with its neighbour", {1, 0}, 0},
        {"one dropped", {0, 2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSetup({});
        std::vector<Bytes> records;
        // Record i holds ten bytes of value i, and the peer's sealer gives the three records
        // nonces 0, 1 and 2 in that order.
        for (std::uint8_t i = 0; i < 3; ++i) records.push_back(seal(RecordType::Data, Bytes(10, i)));
        for (int index : c.order) send(records[static_cast<std::size_t>(index)]);
        // Worked for "one dropped": record 0 opens with nonce 0, then record 2, sealed under nonce
        // 2, is tried with nonce 1 and fails, so exactly one record reads.
        for (std::size_t i = 0; i < c.readable; ++i) {
            EXPECT_EQ(std::get<incoming::Data>(read()).bytes, Bytes(10, static_cast<std::uint8_t>(c.order[i])));
        }
        if (c.readable < c.order.size()) {
            EXPECT_EQ(readText(), "ConnectionLost(reason=FailedToOpen)");
            EXPECT_TRUE(side.channel->isClosed());
        }
    }
}

TEST_F(ScriptedPeerTest, OwnRecordReflectedBackFailsToOpen) {
    run(side.channel->writePing());
    // The 20-byte ping was sealed with the channel's outgoing key, which does not open under the
    // key for the peer's direction.
    send(takeWritten(20));
    EXPECT_EQ(readText(), "ConnectionLost(reason=FailedToOpen)");
}

TEST_F(ScriptedPeerTest, PingTravelsAsHeaderAndBareTagWithCounterNonces) {
    run(side.channel->writePing());
    run(side.channel->writePing());
    for (int i = 0; i < 2; ++i) {
        Bytes record = takeWritten(20);
        ASSERT_EQ(record.size(), 20u);
        // The 20 bytes are a header of 3, 0, 0, 16, where 3 is the ping type, followed by a
        // 16-byte body that is the bare tag of an empty plaintext.
        EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes{3, 0, 0, 16}));
        Bytes body(record.begin() + 4, record.end());
        // Opening checks the tag against the header and strips it from body in place, leaving body
        // empty. The two pings use nonces 0 and 1, so the opener's counter ends at 2.
        EXPECT_TRUE(side.peer.opener.open(std::span(record).first(4), body)) << "record " << i;
        EXPECT_TRUE(body.empty());
    }
    EXPECT_EQ(side.peer.opener.counter(), 2u);
    send(seal(RecordType::Ping, {}));
    EXPECT_EQ(readText(), "Ping");
}

TEST_F(ScriptedPeerTest, StreamEndingInsideARecordIsBrokenAndBetweenRecordsIsTheEnd) {
    struct Case {
        std::string_view name;
        std::size_t keep;
        std::string expected;
    };
    // A 30-byte data record is 4 header bytes, 30 sealed bytes and a 16-byte tag, 50 in all.
    // Ending before byte 0 is a clean end, while any cut from 1 to 49 bytes is Broken and closes
    // the transport end.
    const Case cases[] = {
        {"before any byte", 0, "EndOfStream"},
        {"after 2 header bytes", 2, "ConnectionLost(reason=Broken)"},
        {"after the header", 4, "ConnectionLost(reason=Broken)"},
        {"inside the body", 20, "ConnectionLost(reason=Broken)"},
        {"one byte short", 49, "ConnectionLost(reason=Broken)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSetup({});
        const Bytes record = seal(RecordType::Data, Bytes(30, 1));
        ASSERT_EQ(record.size(), 50u);
        send(Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        endOutput();
        EXPECT_EQ(readText(), c.expected);
        EXPECT_EQ(readText(), c.expected);
        EXPECT_EQ(side.channelEnd->isClosed(), c.expected != "EndOfStream");
    }
}

TEST_F(ScriptedPeerTest, ChannelStillWritesAfterThePeerEndedItsOutput) {
    send(seal(RecordType::Control, {'{', '}'}));
    endOutput();
    EXPECT_EQ(readText(), "Control(plaintext=2 bytes)");
    EXPECT_EQ(readText(), "EndOfStream");
    // The peer shut down only its own output, so the channel can still write after reporting
    // EndOfStream.
    run(side.channel->writePing());
    Bytes record = takeWritten(20);
    Bytes body(record.begin() + 4, record.end());
    EXPECT_TRUE(side.peer.opener.open(std::span(record).first(4), body));
}

TEST_F(ScriptedPeerTest, DataRecordOverTheOwnLimitIsABadHeader) {
    struct Case {
        std::string_view name;
        std::size_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"at the limit", 16384, "Data(bytes=16384 bytes)"},
        {"one byte over", 16385, "ConnectionLost(reason=BadHeader)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer may accept larger records; only this side's own limit counts for what it reads.
        useSetup({.initiatorMaxRecord = 16384, .responderMaxRecord = 1048576, .pipeCapacity = 1 << 16});
        send(seal(RecordType::Data, Bytes(c.size, 9)));
        EXPECT_EQ(readText(), c.expected);
        EXPECT_EQ(side.channel->isClosed(), c.expected != "Data(bytes=16384 bytes)");
    }
}

TEST_F(ScriptedPeerTest, PeerRecordsEndAtTheCounterLimit) {
    // Starting the peer's count one below the limit leaves it exactly one sealable record. The
    // successful ping shows that the channel's opener starts at the same count.
    useSetup({.responderRecordsSent = RecordSealer::COUNTER_LIMIT - 1});
    const Bytes last = seal(RecordType::Ping, {});
    send(last);
    EXPECT_EQ(readText(), "Ping");
    // The peer can seal no further record; whatever it sends now is beyond the limit.
    send(last);
    // The resent bytes come back as RecordLimit rather than FailedToOpen, so the limit is reported
    // ahead of any open attempt.
    EXPECT_EQ(readText(), "ConnectionLost(reason=RecordLimit)");
    EXPECT_TRUE(side.channel->isClosed());
}

TEST_F(ScriptedPeerTest, OwnRecordsEndAtTheCounterLimit) {
    // The channel's own count starts one below the limit, so one ping goes out and the next write
    // throws, closing both the channel and its transport end.
    useSetup({.initiatorRecordsSent = RecordSealer::COUNTER_LIMIT - 1});
    run(side.channel->writePing());
    Bytes record = takeWritten(20);
    Bytes body(record.begin() + 4, record.end());
    EXPECT_TRUE(side.peer.opener.open(std::span(record).first(4), body)) << "the last record uses nonce 2^32 - 2";
    try {
        run(side.channel->writePing());
        ADD_FAILURE() << "a record beyond the limit was written";
    } catch (const ConnectionLostException& e) {
        EXPECT_STREQ(e.what(), "record limit reached");
    }
    EXPECT_TRUE(side.channel->isClosed());
    EXPECT_TRUE(side.channelEnd->isClosed());
}

TEST_F(ScriptedPeerTest, BatchThatWouldPassTheCounterLimitWritesNothing) {
    // Worked: with the count at limit minus 2, three records would need counters limit minus 2,
    // limit minus 1 and limit. The third is out of range, so the whole batch is refused and
    // bytesWritten stays unchanged.
    useSetup({.initiatorRecordsSent = RecordSealer::COUNTER_LIMIT - 2});
    const Bytes control{'{', '}'};
    const SecureChannel::OutgoingRecord batch[] = {
        {RecordType::Control, control}, {RecordType::Control, control}, {RecordType::Control, control}};
    const auto before = side.channelEnd->bytesWritten();
    try {
        run(side.channel->writeAll(batch));
        ADD_FAILURE() << "a batch beyond the limit was written";
    } catch (const ConnectionLostException& e) {
        EXPECT_STREQ(e.what(), "record limit reached");
    }
    EXPECT_EQ(side.channelEnd->bytesWritten(), before);
    EXPECT_TRUE(side.channel->isClosed());
}

TEST(RecordCounters, SealerAndOpenerRefuseToWorkAtTheLimit) {
    const auto& crypto = realCrypto();
    const Bytes key(32, 5);
    // Built already at COUNTER_LIMIT, the sealer and opener themselves throw std::logic_error. The
    // channel, by contrast, reports the limit as ConnectionLostException or as a RecordLimit
    // value.
    RecordSealer sealer(crypto.aesGcm(key), RecordSealer::COUNTER_LIMIT);
    RecordOpener opener(crypto.aesGcm(key), RecordSealer::COUNTER_LIMIT);
    EXPECT_THROW((void)sealer.seal(RecordType::Ping, {}), std::logic_error);
    // The 16-byte body and ping header match a real empty ping, so only the counter can cause this
    // throw.
    Bytes body(16);
    const Bytes header{3, 0, 0, 16};
    EXPECT_THROW((void)opener.open(header, body), std::logic_error);
}

}  // namespace
}  // namespace twn::core::channel
