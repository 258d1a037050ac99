#include "shared/files/PartialWrites.hpp"
#include "support/LoopTest.hpp"

#include <gtest/gtest.h>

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

// Writes one byte per value, then finishes; answers the failure text, or "" when there was none.
asio::awaitable<std::string> writeAll(PartialWrites& writes, std::vector<std::uint8_t> values) {
    std::string failure;
    try {
        for (const auto value : values) {
            const std::vector<std::uint8_t> one(1, value);
            co_await writes.write(one);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        sink.failOn = c.failOn;
        PartialWrites writes(pool, sink.writer());
        EXPECT_EQ(run(writeAll(writes, {1, 2, 3, 4, 5, 6, 7, 8})), c.failure);
        EXPECT_EQ(sink.written, c.written);
    }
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

}  // namespace
}  // namespace twn::shared::files
