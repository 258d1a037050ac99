// One reader, many writers, cancellation and close from anywhere.
#include "core/channel/SecureChannel.hpp"

#include <gtest/gtest.h>

#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/channel/ChannelTestSupport.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "support/RecordingCryptoProvider.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"

namespace twn::core::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::RecordType;
using test::runToEnd;
using test::settle;
using test::start;

const crypto::CryptoProvider& realCrypto() {
    return crypto::platformCryptoProvider();
}

template <class T>
bool cancelled(test::Started<T>& started) {
    try {
        started.get();
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    }
    return false;
}

template <class T>
std::string lostMessage(test::Started<T>& started) {
    try {
        started.get();
    } catch (const ConnectionLostException& e) {
        return e.what();
    }
    return "no ConnectionLostException";
}

TEST(SecureChannelConcurrency, ReadCancelledMidRecordContinuesTheSameRecord) {
    // Bodies shorter than the reader's 16384-byte buffer are read through it, longer ones straight
    // into the record once the buffer is drained.
    struct Case {
        std::string_view name;
        std::size_t dataSize;
        std::size_t firstPart;
    };
    const Case cases[] = {{"inside the header", 65536, 2},
                          {"after the header", 65536, 4},
                          {"inside a body read through the buffer", 10000, 5000},
                          {"inside a body read directly", 65536, 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto side = test::makeChannelAndPeer(realCrypto(), {.pipeCapacity = 1 << 20});
        Bytes data(c.dataSize);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        const Bytes record = side.peer.sealer.seal(RecordType::Data, data);
        const Bytes first(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(c.firstPart));
        const Bytes rest(record.begin() + static_cast<std::ptrdiff_t>(c.firstPart), record.end());

        runToEnd(io, side.peer.end->write(first));
        asio::cancellation_signal cancel;
        auto interrupted = start(io, side.channel->read(), &cancel);
        ASSERT_FALSE(interrupted.done());
        cancel.emit(asio::cancellation_type::terminal);
        settle(io);
        ASSERT_TRUE(interrupted.done());
        EXPECT_TRUE(cancelled(interrupted));
        EXPECT_FALSE(side.channel->isClosed());

        runToEnd(io, side.peer.end->write(rest));
        EXPECT_EQ(std::get<incoming::Data>(runToEnd(io, side.channel->read())).bytes, data);
    }
}

TEST(SecureChannelConcurrency, SecondReadFailsAtOnceAndLeavesTheFirstAlone) {
    asio::io_context io;
    auto side = test::makeChannelAndPeer(realCrypto());
    auto first = start(io, side.channel->read());
    auto second = start(io, side.channel->read());
    ASSERT_TRUE(second.done());
    try {
        second.get();
        ADD_FAILURE() << "second read ran";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "read() is for one coroutine at a time");
    }
    EXPECT_FALSE(first.done());
    runToEnd(io, side.peer.end->write(side.peer.sealer.seal(RecordType::Ping, {})));
    settle(io);
    ASSERT_TRUE(first.done());
    EXPECT_TRUE(std::holds_alternative<incoming::Ping>(first.get()));
}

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

TEST(SecureChannelConcurrency, ConcurrentWritersNeverInterleaveRecords) {
    asio::io_context io;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 1000});
    constexpr int WRITERS = 8;
    constexpr int RECORDS = 25;
    auto reader = start(io, readUntilEnd(*pair.responder));
    std::vector<test::Started<void>> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.push_back(start(io, writeMany(*pair.initiator, static_cast<std::uint8_t>(w), RECORDS)));
    }
    settle(io);
    for (auto& w : writers) {
        ASSERT_TRUE(w.done());
        w.get();
    }
    runToEnd(io, pair.initiator->shutdownOutput());
    ASSERT_TRUE(reader.done());
    const auto received = reader.get();
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(std::holds_alternative<incoming::EndOfStream>(received.back()));

    int next[WRITERS] = {};
    int pings = 0;
    for (const auto& record : received) {
        if (std::holds_alternative<incoming::Ping>(record)) ++pings;
        const auto* data = std::get_if<incoming::Data>(&record);
        if (data == nullptr) continue;
        const int writer = data->bytes[0];
        ASSERT_LT(writer, WRITERS);
        const Bytes expected(data->bytes.size() - 1, static_cast<std::uint8_t>(next[writer]));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data->bytes.begin() + 1))
            << "writer " << writer << " record " << next[writer];
        ++next[writer];
    }
    for (int w = 0; w < WRITERS; ++w) EXPECT_EQ(next[w], RECORDS);
    EXPECT_EQ(pings, WRITERS * 5);
}

TEST(SecureChannelConcurrency, CloseFromAnotherThreadEndsWaitingReadAndWrite) {
    asio::io_context io;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 100});
    auto read = start(io, pair.initiator->read());
    const Bytes big(10000, 1);
    auto write = start(io, pair.initiator->writeData(big, 0, big.size()));
    auto queued = start(io, pair.initiator->writePing());
    ASSERT_FALSE(read.done());
    ASSERT_FALSE(write.done());
    ASSERT_FALSE(queued.done());

    std::thread closer([&] { pair.initiator->close(); });
    closer.join();
    settle(io);
    ASSERT_TRUE(read.done() && write.done() && queued.done());
    EXPECT_EQ(toString(read.get()), "ConnectionLost(reason=Broken)");
    EXPECT_EQ(lostMessage(write), "closed");
    EXPECT_EQ(lostMessage(queued), "channel is closed");
}

TEST(SecureChannelConcurrency, ReadAndWriteWaitingWhenTheChannelIsDestroyedEndAsLost) {
    asio::io_context io;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 100});
    auto read = start(io, pair.initiator->read());
    const Bytes big(10000, 1);
    auto write = start(io, pair.initiator->writeData(big, 0, big.size()));
    ASSERT_FALSE(read.done() || write.done());

    pair.initiator.reset();
    settle(io);
    ASSERT_TRUE(read.done() && write.done());
    EXPECT_EQ(toString(read.get()), "ConnectionLost(reason=Broken)");
    EXPECT_EQ(lostMessage(write), "closed");
    EXPECT_TRUE(pair.initiatorEnd->isClosed());
}

TEST(SecureChannelConcurrency, WriterCancelledInsideItsRecordClosesTheChannelButOneStillQueuedDoesNot) {
    asio::io_context io;
    auto pair = test::makeChannelPair(realCrypto(), {.pipeCapacity = 100});
    const Bytes big(10000, 1);
    asio::cancellation_signal cancelWriting, cancelQueued;
    auto writing = start(io, pair.initiator->writeData(big, 0, big.size()), &cancelWriting);
    auto queued = start(io, pair.initiator->writePing(), &cancelQueued);
    ASSERT_FALSE(writing.done());
    ASSERT_FALSE(queued.done());

    cancelQueued.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(queued.done());
    EXPECT_TRUE(cancelled(queued));
    EXPECT_FALSE(pair.initiator->isClosed()) << "no counter was used";

    cancelWriting.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(writing.done());
    EXPECT_TRUE(cancelled(writing));
    EXPECT_TRUE(pair.initiator->isClosed()) << "half a record is on the wire";
    EXPECT_EQ(toString(runToEnd(io, pair.responder->read())), "ConnectionLost(reason=Broken)");
}

TEST(SecureChannelConcurrency, FailedRecordWriteClosesTheChannel) {
    asio::io_context io;
    auto pair = test::makeChannelPair(realCrypto());
    pair.initiatorEnd->failWrites("broken pipe");
    try {
        runToEnd(io, pair.initiator->writePing());
        ADD_FAILURE() << "write succeeded";
    } catch (const ConnectionLostException& e) {
        EXPECT_STREQ(e.what(), "broken pipe");
    }
    EXPECT_TRUE(pair.initiator->isClosed());
    EXPECT_TRUE(pair.initiatorEnd->isClosed());
}

TEST(SecureChannelConcurrency, TransportKeysAreWipedWhenChannelsGoAway) {
    test::RecordingCryptoProvider crypto;
    {
        asio::io_context io;
        auto pair = test::makeChannelPair(crypto, {.pipeCapacity = 100});
        auto read = start(io, pair.responder->read());
        const Bytes big(1000, 3);
        auto write = start(io, pair.initiator->writeData(big, 0, big.size()));
        settle(io);
        ASSERT_TRUE(read.done());
        EXPECT_EQ(crypto.liveCiphers(), 4u);
        pair.initiator.reset();
        pair.responder.reset();
        settle(io);
    }
    EXPECT_EQ(crypto.liveCiphers(), 0u);
    EXPECT_GT(crypto.secretsHandedOut(), 4u);
    EXPECT_EQ(crypto.secretsNotWiped(), 0u);
}

}  // namespace
}  // namespace twn::core::channel
