/*
 * Tests ReadAhead, which reads an item's stream in blocks ahead of its consumer. next gives the
 * pieces in order, and close must be awaited before the stream or the ReadAhead goes away.
 * withCleanup pairs close with the reading task so it runs even after a failure. The tests check
 * that the item's exact bytes arrive in bounded pieces and that nothing is read past the item.
 * They also check that reading never runs more than the window ahead, how each kind of source
 * failure ends the item after the bytes already read, and that close waits for a pooled read under
 * way and starts no further read.
 */
#include "core/async/Offload.hpp"
#include "core/sender/ReadAhead.hpp"
#include "core/sender/SourceException.hpp"
#include "support/BlockablePool.hpp"
#include "support/LoopTest.hpp"
#include "support/MemoryItem.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace twn::core::sender {
namespace {

// Everything `ahead` gives for `length` bytes, with the size of each piece.
asio::awaitable<std::vector<std::uint8_t>> drain(ReadAhead& ahead, std::int64_t length,
                                                 std::vector<std::size_t>& sizes) {
    std::vector<std::uint8_t> bytes;
    // Keeps taking pieces until at least length bytes are in hand, recording each piece's size for
    // the bound checks.
    while (static_cast<std::int64_t>(bytes.size()) < length) {
        const auto piece = co_await ahead.next();
        sizes.push_back(piece.size());
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    co_return bytes;
}

class ReadAheadTest : public test::LoopTest {};

TEST_F(ReadAheadTest, GivesTheItemsBytesInOrderAndReadsNothingPastThem) {
    struct Case {
        const char* name;
        std::size_t sourceSize;
        std::int64_t offset;
        std::int64_t length;
        std::size_t blockSize;
        std::size_t readLimit;
    };
    // A readLimit of 0 means reads are not cut short. Otherwise each stream read gives at most
    // that many bytes, so pieces may be smaller than a block.
    const Case cases[] = {
        {"smaller than a block", 10, 0, 10, 64, 0},      {"whole blocks and a short last one", 1000, 0, 1000, 256, 0},
        {"exactly whole blocks", 1024, 0, 1024, 256, 0}, {"reads shorter than asked", 1000, 0, 1000, 256, 100},
        {"from an offset", 1000, 300, 700, 256, 0},      {"a source longer than the item", 5000, 0, 1000, 256, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryItem item(test::MemoryItem::pattern(c.sourceSize));
        item.readLimit = c.readLimit;
        auto body = [](test::MemoryItem& item, Case c,
                       std::vector<std::size_t>& sizes) -> asio::awaitable<std::vector<std::uint8_t>> {
            auto stream = co_await item.open(c.offset);
            ReadAhead ahead(co_await asio::this_coro::executor, *stream, c.length, c.blockSize);
            auto reading = drain(ahead, c.length, sizes);
            auto closing = ahead.close();
            // withCleanup awaits closing after reading ends, whether reading succeeded or threw.
            co_return co_await async::withCleanup(std::move(reading), std::move(closing));
        };
        std::vector<std::size_t> sizes;
        const auto bytes = run(body(item, c, sizes));
        const auto begin = item.bytes_.begin() + c.offset;
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(begin, begin + c.length));
        // Exactly length bytes are read from the stream, even when the source holds more; for
        // example, 1000 out of 5000.
        EXPECT_EQ(item.bytesRead, c.length);
        for (const auto size : sizes) {
            EXPECT_GT(size, 0U);
            // Each piece is non-empty and holds at most one block, or at most readLimit bytes when
            // that is set.
            EXPECT_LE(size, c.readLimit == 0 ? c.blockSize : c.readLimit);
        }
    }
}

// Twenty blocks of 100 bytes. Before anything is taken, reading stops at WINDOW blocks.
TEST_F(ReadAheadTest, ReadsNoMoreThanItsWindowAheadOfTheWriter) {
    constexpr std::size_t block = 100;
    test::MemoryItem item(test::MemoryItem::pattern(20 * block));
    auto stream = run(item.open(0));
    ReadAhead ahead(executor(), *stream, 20 * block, block);
    idle();
    EXPECT_GT(item.bytesRead, 0);
    EXPECT_LE(item.bytesRead, static_cast<std::int64_t>(ReadAhead::WINDOW * block));
    for (std::size_t taken = 1; taken <= 3; ++taken) {
        (void)run(ahead.next());
        idle();
        // The block still lent to the writer counts: a writer held up by a pause holds the rest back.
        EXPECT_LE(item.bytesRead, static_cast<std::int64_t>((taken - 1 + ReadAhead::WINDOW) * block));
        // Reading has gone past what was taken, so taking a block lets it refill.
        EXPECT_GT(item.bytesRead, static_cast<std::int64_t>(taken * block));
    }
    run(ahead.close());
}

// A stream that gives `available` bytes, then fails in one of the ways a source can.
class FailingStream final : public ItemStream {
public:
    enum class Fault { EndsEarly, GivesNothing, CannotRead, OtherFailure };
    FailingStream(std::size_t available, Fault fault) : available_(available), fault_(fault) {}
    void close() noexcept override {}
    // Fills the buffer with up to available bytes of value 7. Once those run out, it fails in the
    // chosen way on every later read.
    asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
        if (available_ > 0) {
            const auto n = std::min(available_, buffer.size());
            std::memset(buffer.data(), 7, n);
            available_ -= n;
            co_return static_cast<std::int32_t>(n);
        }
        switch (fault_) {
            case Fault::EndsEarly:
                co_return END_OF_STREAM;
            case Fault::GivesNothing:
                co_return 0;
            case Fault::CannotRead:
                throw SourceException("cannot read");
            case Fault::OtherFailure:
                break;
        }
        throw std::runtime_error("not a source's failure");
    }

private:
    std::size_t available_;
    Fault fault_;
};

// A 1000-byte item over a source that gives 250 bytes and then fails. The consumer first gets all
// 250 bytes, then the failure. An early end, a zero-length read and a SourceException all surface
// as SourceException. Any other exception passes through as itself.
TEST_F(ReadAheadTest, ASourceThatFailsEndsTheItemAfterTheBytesReadBeforeIt) {
    struct Case {
        const char* name;
        FailingStream::Fault fault;
        bool asSourceChange;
    };
    const Case cases[] = {
        {"ends early", FailingStream::Fault::EndsEarly, true},
        {"gives nothing", FailingStream::Fault::GivesNothing, true},
        {"cannot be read", FailingStream::Fault::CannotRead, true},
        {"fails otherwise", FailingStream::Fault::OtherFailure, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingStream stream(250, c.fault);
        auto body = [](FailingStream& stream, std::size_t& given) -> asio::awaitable<void> {
            ReadAhead ahead(co_await asio::this_coro::executor, stream, 1000, 100);
            auto reading = [](ReadAhead& ahead, std::size_t& given) -> asio::awaitable<void> {
                // Loops until next throws, so only the source's failure ends it.
                for (;;) given += (co_await ahead.next()).size();
            };
            auto draining = reading(ahead, given);
            auto closing = ahead.close();
            co_await async::withCleanup(std::move(draining), std::move(closing));
        };
        std::size_t given = 0;
        auto task = start(body(stream, given));
        finish(task);
        EXPECT_EQ(given, 250U);
        ASSERT_TRUE(task.failure());
        try {
            std::rethrow_exception(task.failure());
        } catch (const SourceException&) {
            EXPECT_TRUE(c.asSourceChange);
        } catch (const std::runtime_error&) {
            EXPECT_FALSE(c.asSourceChange);
        }
    }
}

// A stream read on a thread of its own, as files are, that counts its reads.
class PooledStream final : public ItemStream {
public:
    explicit PooledStream(asio::thread_pool& pool) : pool_(pool) {}
    void close() noexcept override {}
    asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
        // Runs on a pool thread and writes straight into the block buffer ReadAhead lent to the
        // read.
        auto work = [this, buffer] {
            ++reads;
            std::memset(buffer.data(), 1, buffer.size());
            return static_cast<std::int32_t>(buffer.size());
        };
        co_return co_await async::offload(pool_, std::move(work));
    }
    // Atomic because reads are counted on the pool thread and checked on the test thread.
    std::atomic<int> reads{0};

private:
    asio::thread_pool& pool_;
};

// The pool is blocked so that the first read stays pending. close, started meanwhile, must not
// finish until that read returns. The wait uses real time because the pool threads are real. A
// single read in total shows that close started no other read, even with 1 MiB left to read.
TEST_F(ReadAheadTest, CloseWaitsForTheReadUnderWayAndStartsNoOther) {
    test::BlockablePool files;
    PooledStream stream(files.pool);
    files.block();
    auto ahead = std::make_unique<ReadAhead>(executor(), stream, 1 << 20, 4096);
    idle();
    auto closing = start(ahead->close());
    idle();
    EXPECT_FALSE(closing.done());
    files.release();
    finishInRealTime(closing);
    closing.result();
    // Destroyed at once: a read still writing into its block would show as a use after free.
    ahead.reset();
    EXPECT_EQ(stream.reads.load(), 1);
}

}  // namespace
}  // namespace twn::core::sender
