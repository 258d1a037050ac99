/*
 * Single-threaded checks of SecureChannel pairs built by makeChannelPair, with a bounded pipe
 * between the two ends: a full two-way exchange, size limits on writes, batches, output shutdown,
 * close, and the text forms of incoming items. The coroutine helpers writeScript and readAll run
 * on a TestLoop, so both ends can write and read at the same time. loop.run drives one awaitable
 * to its result, while loop.start followed by loop.idle lets several tasks advance together.
 * Writes report failure by throwing: std::invalid_argument for bad sizes and
 * ConnectionLostException for a shut or closed channel. read reports a lost connection as a
 * ConnectionLost value instead of throwing.
 */
#include "core/channel/SecureChannel.hpp"

#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/channel/ChannelTestSupport.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::RecordType;
using test::counting;
using test::realCrypto;

// Copies the characters as bytes with no terminator, so json("{}") is exactly two bytes long.
Bytes json(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

/// Writes its script, then ends its output.
asio::awaitable<void> writeScript(SecureChannel& channel, Bytes control, Bytes data) {
    // The peer's readAll sees this script as exactly five items: Control, the full Data, Ping, a
    // one-byte Data and EndOfStream.
    co_await channel.writeControl(control);
    co_await channel.writeData(data, 0, data.size());
    co_await channel.writePing();
    // Offset 1 and count 1 send only data[1], which the test later compares against
    // Bytes{side.data[1]}.
    co_await channel.writeData(data, 1, 1);
    co_await channel.shutdownOutput();
}

/// Reads everything up to the end of the channel's input.
asio::awaitable<std::vector<Incoming>> readAll(SecureChannel& channel) {
    // The terminating EndOfStream or ConnectionLost is stored as the last element, so callers can
    // check how the stream ended.
    std::vector<Incoming> received;
    for (;;) {
        Incoming next = co_await channel.read();
        received.push_back(next);
        if (std::holds_alternative<incoming::EndOfStream>(next) ||
            std::holds_alternative<incoming::ConnectionLost>(next)) {
            co_return received;
        }
    }
}

// Each end runs a reader and a writer at once. Every record is larger than the 4096-byte pipe, so
// each write stalls part-way until the peer's reader drains it, and the exchange finishes only if
// reads and writes on one channel do not block each other.
TEST(SecureChannel, MovesControlDataAndPingBothWaysUntilEndOfStream) {
    test::TestLoop loop;
    // A pipe smaller than one record makes both sides stall on writing until the other reads.
    auto pair = test::makeChannelPair(realCrypto(),
                                      {.initiatorMaxRecord = 16384, .responderMaxRecord = 65536, .pipeCapacity = 4096});
    // Both ends must derive the same handshake hash, and each end must learn the record limit the
    // other announced: the initiator sees 65536 and the responder sees 16384.
    EXPECT_EQ(pair.initiator->handshakeHash(), pair.responder->handshakeHash());
    EXPECT_EQ(pair.initiator->peerMaxRecord(), 65536);
    EXPECT_EQ(pair.responder->peerMaxRecord(), 16384);
    EXPECT_NE(pair.initiator->peer().deviceId(), pair.responder->peer().deviceId());

    // Each side sends one data record exactly at its peer's limit: 65536 bytes go to the responder
    // and 16384 bytes go to the initiator.
    const Bytes toResponder = counting(65536, 1);
    const Bytes toInitiator = counting(16384, 7);
    auto initiatorSide = loop.start(readAll(*pair.initiator));
    auto responderSide = loop.start(readAll(*pair.responder));
    auto initiatorWrites = loop.start(writeScript(*pair.initiator, json(R"({"type":"hello"})"), toResponder));
    auto responderWrites = loop.start(writeScript(*pair.responder, json("{}"), toInitiator));
    // A single idle lets all four tasks finish only because the readers keep draining what the
    // writers are stalled on.
    loop.idle();
    ASSERT_TRUE(initiatorWrites.done() && responderWrites.done());
    // result() rethrows any failure a writer ended with, so a failed write shows up here rather
    // than as a silent short read.
    initiatorWrites.result();
    responderWrites.result();
    ASSERT_TRUE(initiatorSide.done() && responderSide.done());

    struct Side {
        std::string_view name;
        std::vector<Incoming> received;
        Bytes control;
        Bytes data;
    };
    // Each side expects what the other one wrote. The initiator receives "{}" and 16384 bytes, and
    // the responder receives the hello message and 65536 bytes.
    const Side sides[] = {{"initiator", initiatorSide.result(), json("{}"), toInitiator},
                          {"responder", responderSide.result(), json(R"({"type":"hello"})"), toResponder}};
    for (const auto& side : sides) {
        SCOPED_TRACE(side.name);
        // The count must be exactly 5: the four records of the script followed by one EndOfStream.
        ASSERT_EQ(side.received.size(), 5u);
        EXPECT_EQ(std::get<incoming::Control>(side.received[0]).plaintext, side.control);
        EXPECT_EQ(std::get<incoming::Data>(side.received[1]).bytes, side.data);
        EXPECT_TRUE(std::holds_alternative<incoming::Ping>(side.received[2]));
        EXPECT_EQ(std::get<incoming::Data>(side.received[3]).bytes, Bytes{side.data[1]});
        EXPECT_TRUE(std::holds_alternative<incoming::EndOfStream>(side.received[4]));
    }
    // The end of the peer's output is final and leaves the channel open.
    EXPECT_TRUE(std::holds_alternative<incoming::EndOfStream>(loop.run(pair.initiator->read())));
    EXPECT_FALSE(pair.initiator->isClosed());
}

// Accepted sizes are: control 2 to 262144 bytes, data 1 byte up to the peer's limit, and a range
// inside the given buffer. Every rejection throws std::invalid_argument with a fixed text and must
// leave the transport's byte count unchanged.
TEST(SecureChannel, WritesRejectSizesOutsideTheirBoundsBeforeWriting) {
    test::TestLoop loop;
    // The responder announces 16384, which becomes the initiator's data limit for every case
    // below.
    auto pair = test::makeChannelPair(realCrypto(), {.responderMaxRecord = 16384, .pipeCapacity = 1 << 20});
    // 262145 is one more than the largest control size accepted. Its prefixes supply every smaller
    // size.
    const Bytes big = counting(262145);
    struct Case {
        std::string_view name;
        std::function<asio::awaitable<void>()> write;
        std::optional<std::string> error;
    };
    SecureChannel& channel = *pair.initiator;
    using Record = SecureChannel::OutgoingRecord;
    // In each bad batch the faulty record comes after a valid one. A writer that sent records one
    // by one would therefore move bytesWritten before failing.
    const Record withPing[] = {{RecordType::Control, std::span(big).first(2)}, {RecordType::Ping, {}}};
    const Record dataOverLimit[] = {{RecordType::Data, std::span(big).first(16384)},
                                    {RecordType::Data, std::span(big).first(16385)}};
    const Record controlTooSmall[] = {{RecordType::Data, std::span(big).first(10)},
                                      {RecordType::Control, std::span(big).first(1)}};
    const Record inBounds[] = {{RecordType::Control, std::span(big).first(2)},
                               {RecordType::Data, std::span(big).first(16384)}};
    // "data range past the end" fails because offset 90 plus count 11 is 101, beyond the 100-byte
    // buffer. Offset 101 with count 1 starts past the end altogether.
    const Case cases[] = {
        {"control of 1 byte", [&] { return channel.writeControl(std::span(big).first(1)); },
         "control message size out of bounds"},
        {"control of 262145 bytes", [&] { return channel.writeControl(big); }, "control message size out of bounds"},
        {"control of 2 bytes", [&] { return channel.writeControl(std::span(big).first(2)); }, std::nullopt},
        {"control of 262144 bytes", [&] { return channel.writeControl(std::span(big).first(262144)); }, std::nullopt},
        {"empty data", [&] { return channel.writeData(big, 0, 0); }, "data record out of bounds"},
        {"data one over the peer's limit", [&] { return channel.writeData(big, 0, 16385); },
         "data record out of bounds"},
        {"data range past the end", [&] { return channel.writeData(std::span(big).first(100), 90, 11); },
         "data record out of bounds"},
        {"data offset past the end", [&] { return channel.writeData(std::span(big).first(100), 101, 1); },
         "data record out of bounds"},
        {"data at the peer's limit", [&] { return channel.writeData(big, 5, 16384); }, std::nullopt},
        // A batch is checked whole before any of it is written.
        {"batch with a ping", [&] { return channel.writeAll(withPing); }, "record type not writable in a batch"},
        {"batch whose second data is over the limit", [&] { return channel.writeAll(dataOverLimit); },
         "data record out of bounds"},
        {"batch whose control is too small", [&] { return channel.writeAll(controlTooSmall); },
         "control message size out of bounds"},
        {"batch in bounds", [&] { return channel.writeAll(inBounds); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This snapshot is compared after each case. A rejected write must leave it unchanged, and
        // an accepted write must raise it.
        const auto before = pair.initiatorEnd->bytesWritten();
        if (c.error) {
            try {
                loop.run(c.write());
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), *c.error);
            }
            EXPECT_EQ(pair.initiatorEnd->bytesWritten(), before);
        } else {
            loop.run(c.write());
            EXPECT_GT(pair.initiatorEnd->bytesWritten(), before);
        }
    }
    // Size errors are caller mistakes, so none of them may close the channel.
    EXPECT_FALSE(channel.isClosed());
}

// Three records written as one batch must come out as three separate reads, in batch order.
TEST(SecureChannel, BatchArrivesAsItsRecordsInOrder) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 1 << 20});
    const Bytes start = json(R"({"type":"item"})");
    const Bytes data = counting(4096, 3);
    const Bytes end = json(R"({"type":"done"})");
    const SecureChannel::OutgoingRecord batch[] = {
        {RecordType::Control, start}, {RecordType::Data, data}, {RecordType::Control, end}};
    // The single control written after the batch shows that the batch left the write state usable
    // for the next record.
    loop.run(pair.initiator->writeAll(batch));
    loop.run(pair.initiator->writeControl(start));
    EXPECT_EQ(std::get<incoming::Control>(loop.run(pair.responder->read())).plaintext, start);
    EXPECT_EQ(std::get<incoming::Data>(loop.run(pair.responder->read())).bytes, data);
    EXPECT_EQ(std::get<incoming::Control>(loop.run(pair.responder->read())).plaintext, end);
    // The record after the batch still opens: the batch used one counter value for each record.
    EXPECT_EQ(std::get<incoming::Control>(loop.run(pair.responder->read())).plaintext, start);
}

// A second shutdownOutput is a no-op. Writes then throw "output is shut down", the peer reads
// EndOfStream, and the opposite direction keeps working.
TEST(SecureChannel, ShutdownOutputEndsWritesButNotReads) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto());
    loop.run(pair.initiator->shutdownOutput());
    loop.run(pair.initiator->shutdownOutput());  // a second call does nothing
    try {
        loop.run(pair.initiator->writePing());
        ADD_FAILURE() << "write after shutdown";
    } catch (const ConnectionLostException& e) {
        EXPECT_STREQ(e.what(), "output is shut down");
    }
    EXPECT_TRUE(std::holds_alternative<incoming::EndOfStream>(loop.run(pair.responder->read())));
    loop.run(pair.responder->writePing());
    EXPECT_TRUE(std::holds_alternative<incoming::Ping>(loop.run(pair.initiator->read())));
}

// close() can be called twice and also closes the underlying end. After it, writes and
// shutdownOutput throw "channel is closed", while reads return a Broken ConnectionLost value.
TEST(SecureChannel, ClosedChannelRefusesWritesAndReadsAsBroken) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto());
    pair.initiator->close();
    pair.initiator->close();
    EXPECT_TRUE(pair.initiatorEnd->isClosed());
    const Bytes control = json("{}");
    struct Case {
        std::string_view name;
        std::function<asio::awaitable<void>()> operation;
    };
    const Case cases[] = {
        {"control", [&] { return pair.initiator->writeControl(control); }},
        {"ping", [&] { return pair.initiator->writePing(); }},
        {"shutdown", [&] { return pair.initiator->shutdownOutput(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            loop.run(c.operation());
            ADD_FAILURE() << "no failure";
        } catch (const ConnectionLostException& e) {
            EXPECT_STREQ(e.what(), "channel is closed");
        }
    }
    // The read is repeated to show that a closed channel keeps answering Broken instead of
    // blocking or throwing.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(toString(loop.run(pair.initiator->read())), "ConnectionLost(reason=Broken)");
    }
    // The peer sees the stream end between records.
    EXPECT_TRUE(std::holds_alternative<incoming::EndOfStream>(loop.run(pair.responder->read())));
}

// Control prints only its size, so Bytes(5) shows as "5 bytes" and the plaintext never appears in
// the text.
TEST(SecureChannel, IncomingTextForms) {
    EXPECT_EQ(toString(Incoming{incoming::Ping{}}), "Ping");
    EXPECT_EQ(toString(Incoming{incoming::EndOfStream{}}), "EndOfStream");
    EXPECT_EQ(toString(Incoming{incoming::ConnectionLost{incoming::ConnectionLost::Reason::FailedToOpen}}),
              "ConnectionLost(reason=FailedToOpen)");
    EXPECT_EQ(toString(Incoming{incoming::ConnectionLost{incoming::ConnectionLost::Reason::RecordLimit}}),
              "ConnectionLost(reason=RecordLimit)");
    EXPECT_EQ(toString(Incoming{incoming::Control{Bytes(5)}}), "Control(plaintext=5 bytes)");
}

}  // namespace
}  // namespace twn::core::channel
