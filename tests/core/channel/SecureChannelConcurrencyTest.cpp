// One reader, many writers, cancellation and close from anywhere.
#include "core/channel/SecureChannel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/channel/ChannelTestSupport.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "support/RecordingCryptoProvider.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::RecordType;

using test::endedCancelled;
using test::realCrypto;

// Returns the what() text of the ConnectionLostException that result() rethrows from the finished
// task. A task that ends without throwing yields a fixed marker string, so an EXPECT_EQ reports a
// mismatch. Exceptions of any other type pass straight through.
template <class T>
std::string lostMessage(const async::TaskHandle<T>& task) {
    try {
        task.result();
    } catch (const ConnectionLostException& e) {
        return e.what();
    }
    return "no ConnectionLostException";
}

// One sealed record is split at firstPart. A read is started after only the first part has
// arrived, then cancelled while it waits. Once the rest arrives, the next read must return the
// whole original data, so a cancelled read may neither drop the bytes it already consumed nor
// close the channel.
TEST(SecureChannelConcurrency, ReadCancelledMidRecordContinuesTheSameRecord) {
    // Bodies shorter than the reader's 16384-byte buffer are read through it, longer ones straight
    // into the record once the buffer is drained.
    struct Case {
        std::string_view name;
        std::size_t dataSize;
        std::size_t firstPart;
    };
    // The two direct-read cases use 65536-byte bodies, larger than the 16384-byte buffer, so a
    // split at 30000 falls in the direct part. The 10000-byte body fits the buffer, so its split
    // at 5000 falls in buffered reading.
    const Case cases[] = {{"inside the header", 65536, 2},
                          {"after the header", 65536, 4},
                          {"inside a body read through the buffer", 10000, 5000},
                          {"inside a body read directly", 65536, 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestLoop loop;
        // A 1 MiB pipe holds every record here whole, so the peer's writes finish without waiting
        // for the reader.
        auto side = test::makeChannelAndPeer(realCrypto(), {.pipeCapacity = 1 << 20});
        Bytes data(c.dataSize);
        // The pattern i * 7 is truncated to a byte, giving varied bytes; for example, i = 37 gives
        // 259, stored as 3. A chunk that is lost, repeated or moved would therefore change the
        // comparison.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        const Bytes record = side.peer.sealer.seal(RecordType::Data, data);
        const Bytes first(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(c.firstPart));
        const Bytes rest(record.begin() + static_cast<std::ptrdiff_t>(c.firstPart), record.end());

        // Only the first part is written before the read starts, which forces the read to stall
        // inside the record.
        loop.run(side.peer.end->write(first));
        auto interrupted = loop.start(side.channel->read());
        loop.idle();
        ASSERT_FALSE(interrupted.done());
        interrupted.cancel();
        loop.idle();
        ASSERT_TRUE(interrupted.done());
        EXPECT_TRUE(endedCancelled(interrupted));
        EXPECT_FALSE(side.channel->isClosed());

        loop.run(side.peer.end->write(rest));
        // This must return exactly the original data, which proves the bytes taken by the
        // cancelled read were kept.
        EXPECT_EQ(std::get<incoming::Data>(loop.run(side.channel->read())).bytes, data);
    }
}

// A read started while another is still waiting must fail at once with std::logic_error. The first
// read must stay pending and still receive the next record.
TEST(SecureChannelConcurrency, SecondReadFailsAtOnceAndLeavesTheFirstAlone) {
    test::TestLoop loop;
    auto side = test::makeChannelAndPeer(realCrypto());
    auto first = loop.start(side.channel->read());
    loop.idle();
    auto second = loop.start(side.channel->read());
    loop.idle();
    ASSERT_TRUE(second.done());
    try {
        second.result();
        ADD_FAILURE() << "second read ran";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "read() is for one coroutine at a time");
    }
    EXPECT_FALSE(first.done());
    loop.run(side.peer.end->write(side.peer.sealer.seal(RecordType::Ping, {})));
    loop.idle();
    ASSERT_TRUE(first.done());
    EXPECT_TRUE(std::holds_alternative<incoming::Ping>(first.result()));
}

// The first byte of each record is the writer id, and every other byte is the record index i.
// Sizes are 1 + (writer * 977 + i * 131) % 3000; for example, writer 2 at i = 3 gives 1 + 2347 =
// 2348 bytes. A ping follows records 0, 5, 10, 15 and 20, which is 5 pings out of 25 records.
asio::awaitable<void> writeMany(SecureChannel& channel, std::uint8_t writer, int records) {
    for (int i = 0; i < records; ++i) {
        // Sizes vary so that records straddle the pipe's capacity in different places.
        Bytes data(1 + static_cast<std::size_t>((writer * 977 + i * 131) % 3000));
        data[0] = writer;
        for (std::size_t j = 1; j < data.size(); ++j) data[j] = static_cast<std::uint8_t>(i);
        co_await channel.writeData(data, 0, data.size());
        if (i % 5 == 0) co_await channel.writePing();
    }
}

// Data and Ping items are collected. The first item of any other kind, such as EndOfStream, is
// stored as the last element and ends the loop.
asio::awaitable<std::vector<Incoming>> readUntilEnd(SecureChannel& channel) {
    std::vector<Incoming> received;
    for (;;) {
        Incoming next = co_await channel.read();
        if (!std::holds_alternative<incoming::Data>(next) && !std::holds_alternative<incoming::Ping>(next)) {
            received.push_back(next);
            co_return received;
        }
        received.push_back(std::move(next));
    }
}

// Eight writers share the initiator and their records are mostly larger than the 1000-byte pipe,
// so each write stalls mid-record. The responder can open every record, and each writer's records
// arrive in order, only if the channel keeps other writers out until a record is fully written.
TEST(SecureChannelConcurrency, ConcurrentWritersNeverInterleaveRecords) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 1000});
    constexpr int WRITERS = 8;
    constexpr int RECORDS = 25;
    auto reader = loop.start(readUntilEnd(*pair.responder));
    std::vector<async::TaskHandle<void>> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.push_back(loop.start(writeMany(*pair.initiator, static_cast<std::uint8_t>(w), RECORDS)));
    }
    loop.idle();
    for (auto& w : writers) {
        ASSERT_TRUE(w.done());
        // result() rethrows any failure a writer ended with.
        w.result();
    }
    // Shutting down the initiator's output makes the responder read EndOfStream, which ends
    // readUntilEnd.
    loop.run(pair.initiator->shutdownOutput());
    ASSERT_TRUE(reader.done());
    const auto received = reader.result();
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(std::holds_alternative<incoming::EndOfStream>(received.back()));

    // next[w] is the index expected for writer w's next record. Each record's payload must equal
    // that index, so any reordering within one writer's records fails.
    int next[WRITERS] = {};
    int pings = 0;
    for (const auto& record : received) {
        if (std::holds_alternative<incoming::Ping>(record)) ++pings;
        const auto* data = std::get_if<incoming::Data>(&record);
        if (data == nullptr) continue;
        const int writer = data->bytes[0];
        ASSERT_LT(writer, WRITERS);
        // For example, writer 3's third record (index 2) must have every byte after its first byte
        // equal to 2.
        const Bytes expected(data->bytes.size() - 1, static_cast<std::uint8_t>(next[writer]));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data->bytes.begin() + 1))
            << "writer " << writer << " record " << next[writer];
        ++next[writer];
    }
    for (int w = 0; w < WRITERS; ++w) EXPECT_EQ(next[w], RECORDS);
    // Eight writers times five pings each gives 40.
    EXPECT_EQ(pings, WRITERS * 5);
}

// Three tasks are made to wait: a read, a 10000-byte write stalled on the 100-byte pipe, and a
// ping queued behind that write. close() from another thread must end all three. The write in
// progress reports "closed", the queued ping reports "channel is closed", and the read returns a
// Broken value.
TEST(SecureChannelConcurrency, CloseFromAnotherThreadEndsWaitingReadAndWrite) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 100});
    auto read = loop.start(pair.initiator->read());
    const Bytes big(10000, 1);
    auto write = loop.start(pair.initiator->writeData(big, 0, big.size()));
    auto queued = loop.start(pair.initiator->writePing());
    loop.idle();
    ASSERT_FALSE(read.done());
    ASSERT_FALSE(write.done());
    ASSERT_FALSE(queued.done());

    // Joining before idle makes close() finish before the loop resumes any of the waiting tasks.
    std::thread closer([&] { pair.initiator->close(); });
    closer.join();
    loop.idle();
    ASSERT_TRUE(read.done() && write.done() && queued.done());
    EXPECT_EQ(toString(read.result()), "ConnectionLost(reason=Broken)");
    EXPECT_EQ(lostMessage(write), "closed");
    EXPECT_EQ(lostMessage(queued), "channel is closed");
}

// Destroying the channel while a read and a write are waiting must end both, just as close() does,
// and must also close the underlying end.
TEST(SecureChannelConcurrency, ReadAndWriteWaitingWhenTheChannelIsDestroyedEndAsLost) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 100});
    auto read = loop.start(pair.initiator->read());
    const Bytes big(10000, 1);
    auto write = loop.start(pair.initiator->writeData(big, 0, big.size()));
    loop.idle();
    ASSERT_FALSE(read.done() || write.done());

    pair.initiator.reset();
    loop.idle();
    ASSERT_TRUE(read.done() && write.done());
    EXPECT_EQ(toString(read.result()), "ConnectionLost(reason=Broken)");
    EXPECT_EQ(lostMessage(write), "closed");
    // initiatorEnd outlives the channel, so it can show that destroying the channel closed the
    // transport.
    EXPECT_TRUE(pair.initiatorEnd->isClosed());
}

// The queued ping has not begun its record, so cancelling it leaves the channel open. The
// 10000-byte write has part of its record on the pipe, so cancelling it must close the channel,
// and the responder then finds a broken stream.
TEST(SecureChannelConcurrency, WriterCancelledInsideItsRecordClosesTheChannelButOneStillQueuedDoesNot) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 100});
    const Bytes big(10000, 1);
    auto writing = loop.start(pair.initiator->writeData(big, 0, big.size()));
    auto queued = loop.start(pair.initiator->writePing());
    loop.idle();
    ASSERT_FALSE(writing.done());
    ASSERT_FALSE(queued.done());

    queued.cancel();
    loop.idle();
    ASSERT_TRUE(queued.done());
    EXPECT_TRUE(endedCancelled(queued));
    EXPECT_FALSE(pair.initiator->isClosed()) << "no counter was used";

    writing.cancel();
    loop.idle();
    ASSERT_TRUE(writing.done());
    EXPECT_TRUE(endedCancelled(writing));
    EXPECT_TRUE(pair.initiator->isClosed()) << "half a record is on the wire";
    EXPECT_EQ(toString(loop.run(pair.responder->read())), "ConnectionLost(reason=Broken)");
}

// When the transport fails a write, the exception must carry the transport's own message, and both
// the channel and its end must end up closed.
TEST(SecureChannelConcurrency, FailedRecordWriteClosesTheChannel) {
    test::TestLoop loop;
    auto pair = test::makeChannelPair(realCrypto());
    pair.initiatorEnd->failWrites("broken pipe");
    try {
        loop.run(pair.initiator->writePing());
        ADD_FAILURE() << "write succeeded";
    } catch (const ConnectionLostException& e) {
        EXPECT_STREQ(e.what(), "broken pipe");
    }
    EXPECT_TRUE(pair.initiator->isClosed());
    EXPECT_TRUE(pair.initiatorEnd->isClosed());
}

// RecordingCryptoProvider tracks ciphers that are still alive and secrets that were handed out but
// not wiped. After both channels and the loop are gone, no cipher may remain and every secret must
// have been wiped.
TEST(SecureChannelConcurrency, TransportKeysAreWipedWhenChannelsGoAway) {
    test::RecordingCryptoProvider crypto;
    {
        test::TestLoop loop;
        auto pair = test::makeChannelPair(crypto, {.pipeCapacity = 100});
        auto read = loop.start(pair.responder->read());
        const Bytes big(1000, 3);
        auto write = loop.start(pair.initiator->writeData(big, 0, big.size()));
        loop.idle();
        // The read finishing shows the record crossed the 100-byte pipe, with both channels still
        // alive when the ciphers are counted.
        ASSERT_TRUE(read.done());
        EXPECT_EQ(crypto.liveCiphers(), 4u);
        pair.initiator.reset();
        pair.responder.reset();
        loop.idle();
    }
    // This is checked after the block ends, so the loop and the channel pair have already been
    // destroyed.
    EXPECT_EQ(crypto.liveCiphers(), 0u);
    EXPECT_GT(crypto.secretsHandedOut(), 4u);
    EXPECT_EQ(crypto.secretsNotWiped(), 0u);
}

}  // namespace
}  // namespace twn::core::channel
