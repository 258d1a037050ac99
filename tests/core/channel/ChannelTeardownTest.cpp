// Ending a secure channel while each of its operations waits: closing it or destroying it ends a
// waiting read with ConnectionLost and a waiting write with ConnectionLostException, and the
// operations finish on the state they hold (nothing touched after it is freed under ASan and TSan).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/channel/ChannelTestSupport.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::channel {
namespace {

using test::TestLoop;
using Bytes = std::vector<std::uint8_t>;

enum class End { Close, Destroy };

void end(std::unique_ptr<SecureChannel>& channel, End how) {
    if (how == End::Close) {
        channel->close();
    } else {
        channel.reset();
    }
}

asio::awaitable<void> writeData(SecureChannel& channel, std::shared_ptr<const Bytes> bytes) {
    co_await channel.writeData(*bytes, 0, bytes->size());
}

TEST(ChannelTeardown, AWaitingReadEndsWithConnectionLostWhenTheChannelIsClosedOrDestroyed) {
    for (const End how : {End::Close, End::Destroy}) {
        SCOPED_TRACE(how == End::Close ? "close" : "destroy");
        TestLoop loop;
        auto pair = test::makeChannelPair(crypto::platformCryptoProvider());
        auto reading = loop.start(pair.responder->read());
        loop.idle();
        ASSERT_FALSE(reading.done());
        end(pair.responder, how);
        loop.finish(reading);
        const Incoming got = reading.result();
        ASSERT_TRUE(std::holds_alternative<incoming::ConnectionLost>(got)) << toString(got);
        EXPECT_TRUE(pair.responderEnd->isClosed());
        EXPECT_TRUE(pair.initiatorEnd->isPeerClosed());
    }
}

TEST(ChannelTeardown, AWriteWaitingForRoomFailsWhenTheChannelIsClosedOrDestroyed) {
    for (const End how : {End::Close, End::Destroy}) {
        SCOPED_TRACE(how == End::Close ? "close" : "destroy");
        TestLoop loop;
        test::ChannelSetup setup;
        setup.pipeCapacity = 1024;
        auto pair = test::makeChannelPair(crypto::platformCryptoProvider(), setup);
        const auto bytes = std::make_shared<const Bytes>(65536, 0x5a);
        auto writing = loop.start(writeData(*pair.initiator, bytes));
        loop.idle();
        ASSERT_FALSE(writing.done());
        // The writer's frame refers to the channel only through the state it holds.
        end(pair.initiator, how);
        loop.finish(writing);
        EXPECT_THROW(writing.result(), ConnectionLostException);
        EXPECT_TRUE(pair.initiatorEnd->isClosed());
    }
}

TEST(ChannelTeardown, ReadAndWriteWaitingTogetherBothEndWhenTheChannelIsDestroyed) {
    TestLoop loop;
    test::ChannelSetup setup;
    setup.pipeCapacity = 1024;
    auto pair = test::makeChannelPair(crypto::platformCryptoProvider(), setup);
    const auto bytes = std::make_shared<const Bytes>(65536, 0x5a);
    auto reading = loop.start(pair.initiator->read());
    auto writing = loop.start(writeData(*pair.initiator, bytes));
    loop.idle();
    ASSERT_FALSE(reading.done());
    ASSERT_FALSE(writing.done());
    pair.initiator.reset();
    loop.finish(reading);
    loop.finish(writing);
    EXPECT_TRUE(std::holds_alternative<incoming::ConnectionLost>(reading.result()));
    EXPECT_THROW(writing.result(), ConnectionLostException);
}

TEST(ChannelTeardown, RecordsReadIntoHandedBackBuffersArriveWhole) {
    TestLoop loop;
    auto pair = test::makeChannelPair(crypto::platformCryptoProvider());
    // Records of falling and rising sizes, so a handed-back buffer is both shrunk and grown.
    const std::vector<std::size_t> sizes{60000, 100, 1, 65536, 3000};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto bytes = std::make_shared<const Bytes>(sizes[i], static_cast<std::uint8_t>(i + 1));
        auto writing = loop.start(writeData(*pair.initiator, bytes));
        Incoming got = loop.run(pair.responder->read());
        loop.finish(writing);
        auto* data = std::get_if<incoming::Data>(&got);
        ASSERT_NE(data, nullptr) << toString(got);
        EXPECT_EQ(data->bytes, *bytes);
        pair.responder->recycle(std::move(data->bytes));
    }
}

// Where a read's data record lay and whether it held `expected`, taken inside the reading task:
// the task's result reaches the test as a copy.
struct Landed {
    std::uintptr_t memory = 0;
    bool whole = false;
};

asio::awaitable<Landed> readData(SecureChannel& channel, std::shared_ptr<const Bytes> expected) {
    const Incoming got = co_await channel.read();
    const auto* data = std::get_if<incoming::Data>(&got);
    if (data == nullptr) co_return Landed{};
    co_return Landed{reinterpret_cast<std::uintptr_t>(data->bytes.data()), data->bytes == *expected};
}

TEST(ChannelTeardown, ABufferHandedBackWhileAReadWaitsTakesTheRecordThatReadGets) {
    TestLoop loop;
    auto pair = test::makeChannelPair(crypto::platformCryptoProvider());
    const auto bytes = std::make_shared<const Bytes>(65536, 0x5a);
    auto reading = loop.start(readData(*pair.responder, bytes));
    loop.idle();
    ASSERT_FALSE(reading.done());
    // Stale bytes and room to spare, as a record's buffer comes back from the storage.
    Bytes handedBack(70000, 0xEE);
    const auto memory = reinterpret_cast<std::uintptr_t>(handedBack.data());
    pair.responder->recycle(std::move(handedBack));
    auto writing = loop.start(writeData(*pair.initiator, bytes));
    loop.finish(reading);
    loop.finish(writing);
    const Landed landed = reading.result();
    EXPECT_TRUE(landed.whole);
    EXPECT_EQ(landed.memory, memory);
}

}  // namespace
}  // namespace twn::core::channel
