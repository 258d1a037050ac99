#include "shared/files/PartialWrites.hpp"
#include "support/LoopTest.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::shared::files {
namespace {

// What the writer was given, in order; the write whose first byte is `failOn` throws instead.
struct Sink {
    std::mutex mutex;
    std::vector<std::uint8_t> written;
    int failOn = -1;

    PartialWrites::Writer writer() {
        return [this](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            if (!bytes.empty() && bytes.front() == failOn) throw std::runtime_error("disk full");
            written.insert(written.end(), bytes.begin(), bytes.end());
        };
    }
};

class PartialWritesTest : public test::LoopTest {
protected:
    ~PartialWritesTest() override { pool.join(); }
    asio::thread_pool pool{2};
};

enum class Hand { Copy, Buffer };

// Writes one byte per value, then finishes; answers the failure text, or "" when there was none. A
// buffer handed over is refilled with the next value the way a channel reuses what comes back: a
// write that still used it would write the wrong value.
asio::awaitable<std::string> writeAll(PartialWrites& writes, std::vector<std::uint8_t> values, Hand hand) {
    std::string failure;
    std::vector<std::uint8_t> buffer;
    try {
        for (const auto value : values) {
            const std::vector<std::uint8_t> one(1, value);
            if (hand == Hand::Copy) {
                co_await writes.write(one);
                continue;
            }
            buffer.assign(one.begin(), one.end());
            co_await writes.writeBuffer(buffer);
            buffer.assign(1, 0xEE);
        }
        co_await writes.finish();
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    co_await writes.close();
    co_return failure;
}

TEST_F(PartialWritesTest, WritesInOrderAndAFailureStopsEveryLaterWriteAndIsThrown) {
    struct Case {
        const char* name;
        int failOn;
        std::vector<std::uint8_t> written;
        std::string failure;
    };
    const Case cases[] = {
        {"no failure", -1, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {"the first write fails", 1, {}, "disk full"},
        {"a middle write fails", 4, {1, 2, 3}, "disk full"},
        {"the last write fails, thrown by finish", 8, {1, 2, 3, 4, 5, 6, 7}, "disk full"},
    };
    for (const Hand hand : {Hand::Copy, Hand::Buffer}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hand == Hand::Copy ? ", copied" : ", buffers handed over"));
            Sink sink;
            sink.failOn = c.failOn;
            PartialWrites writes(pool, sink.writer());
            EXPECT_EQ(run(writeAll(writes, {1, 2, 3, 4, 5, 6, 7, 8}, hand)), c.failure);
            EXPECT_EQ(sink.written, c.written);
        }
    }
}

TEST_F(PartialWritesTest, AHandedOverBufferThatIsRefusedStaysWithTheCaller) {
    Sink sink;
    sink.failOn = 1;
    PartialWrites writes(pool, sink.writer());
    auto body = [](PartialWrites& writes) -> asio::awaitable<std::vector<std::uint8_t>> {
        std::vector<std::uint8_t> first{1};
        co_await writes.writeBuffer(first);
        // The failure is thrown once it is known, at the latest when the queue is full.
        std::vector<std::uint8_t> next;
        try {
            for (;;) {
                next = {7, 8, 9};
                co_await writes.writeBuffer(next);
            }
        } catch (const std::runtime_error&) {
        }
        co_await writes.close();
        co_return next;
    };
    EXPECT_EQ(run(body(writes)), (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_TRUE(sink.written.empty());
}

TEST_F(PartialWritesTest, CloseWaitsForEveryWriteAndDropsTheFailure) {
    Sink sink;
    sink.failOn = 2;
    PartialWrites writes(pool, sink.writer());
    auto body = [](PartialWrites& writes) -> asio::awaitable<void> {
        const std::vector<std::uint8_t> one{1}, two{2};
        co_await writes.write(one);
        co_await writes.write(two);
        co_await writes.close();
    };
    run(body(writes));
    EXPECT_EQ(sink.written, std::vector<std::uint8_t>{1});
}

// A record waiting for a file thread is one of the DEPTH in flight, not two: with every file thread
// busy elsewhere, DEPTH records are taken at once and only the next one waits.
TEST_F(PartialWritesTest, TakesDepthRecordsWhileNoFileThreadIsFree) {
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    for (int i = 0; i < 2; ++i) asio::post(pool, [opened] { opened.wait(); });
    Sink sink;
    PartialWrites writes(pool, sink.writer());
    std::atomic<std::size_t> taken{0};
    auto body = [](PartialWrites& writes, std::atomic<std::size_t>& taken) -> asio::awaitable<void> {
        for (std::size_t i = 1; i <= PartialWrites::DEPTH + 1; ++i) {
            const std::vector<std::uint8_t> one(1, static_cast<std::uint8_t>(i));
            co_await writes.write(one);
            taken = i;
        }
        co_await writes.finish();
    };
    auto task = start(body(writes, taken));
    idle();
    EXPECT_EQ(taken.load(), PartialWrites::DEPTH);
    gate.set_value();
    finish(task);
    task.result();
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 1; i <= PartialWrites::DEPTH + 1; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(sink.written, expected);
}

}  // namespace
}  // namespace twn::shared::files
