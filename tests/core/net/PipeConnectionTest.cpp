// The faults that the in-memory pipe lets a scripted peer inject, beyond the shared contract.

#include "Streams.hpp"
#include "support/PipeConnection.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

namespace twn::core::net {
namespace {

using namespace testing;
using test::PipeConnection;
using test::require;
using test::yield;

class PipeConnectionFaults : public ::testing::Test {
protected:
    // Both ends are dropped before the loop idles, as in the other fixtures.
    ~PipeConnectionFaults() override {
        a_.reset();
        b_.reset();
        loop_.idle();
    }

    test::TestLoop loop_;
    std::shared_ptr<PipeConnection> a_;
    std::shared_ptr<PipeConnection> b_;
};

// Each row names a fault injected on `a` and, for each of the four operations, whether it must
// fail with the message "boom".
TEST_F(PipeConnectionFaults, InjectedFailuresReachTheEndsTheyConcern) {
    struct Case {
        std::string_view name;
        void (*inject)(PipeConnection& a);
        bool aReadFails, aWriteFails, bReadFails, bWriteFails;
    };
    const Case cases[] = {
        {"reset", [](PipeConnection& a) { a.reset("boom"); }, true, true, true, true},
        {"reads fail", [](PipeConnection& a) { a.failReads("boom"); }, true, false, false, false},
        {"writes fail", [](PipeConnection& a) { a.failWrites("boom"); }, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair per row keeps one row's fault from reaching the next.
        std::tie(a_, b_) = PipeConnection::makePair();
        loop_.runInRealTime([this, &c]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            std::vector<std::uint8_t> buffer(8);
            // A read that already waits is failed as well as later ones.
            auto waiting = core::async::spawn(executor, a_->read(buffer));
            co_await yield();
            c.inject(*a_);
            // The yield lets the injected fault reach the read that was already waiting before the
            // writes run.
            co_await yield();
            const std::vector<std::uint8_t> one{1};
            const auto aWrite = co_await failureOf(a_->write(one));
            const auto bWrite = co_await failureOf(b_->write(one));
            // The waiting read now ends either with the fault or with the byte that b wrote.
            co_await waiting.wait();
            // Unless its reads fail, the waiting read takes the byte that b wrote.
            const auto aRead = waiting.failure();
            std::exception_ptr bRead;
            // b reads only where its read must fail or where a's write succeeded; with a's write
            // failed, nothing is on the way and the read would wait forever.
            if (c.bReadFails) {
                bRead = co_await failureOf(b_->read(buffer));
            } else if (!aWrite) {
                EXPECT_EQ(co_await b_->read(buffer), 1);
            }
            // Comparing "message is boom" with the row's flag checks both that the expected
            // operations fail with this fault and that the others do not.
            EXPECT_EQ(lostMessage(aRead) == "boom", c.aReadFails);
            EXPECT_EQ(lostMessage(aWrite) == "boom", c.aWriteFails);
            EXPECT_EQ(lostMessage(bRead) == "boom", c.bReadFails);
            EXPECT_EQ(lostMessage(bWrite) == "boom", c.bWriteFails);
        }());
    }
}

TEST_F(PipeConnectionFaults, WriterStallsAtCapacityUntilThePeerReads) {
    // A capacity of 4 bytes makes a 10-byte write stall after its first 4.
    std::tie(a_, b_) = PipeConnection::makePair(4);
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        const std::vector<std::uint8_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        auto writing = core::async::spawn(executor, a_->write(ten));
        co_await yield();
        EXPECT_FALSE(writing.done());
        // After one yield the writer has put 4 bytes into the pipe and waits with 6 still to send.
        EXPECT_EQ(b_->bytesWaiting(), 4U);
        EXPECT_EQ(a_->bytesWritten(), 4U);
        // Reading takes the bytes out, letting the writer go on, until all 10 have arrived in
        // order.
        const auto got = co_await readExactly(*b_, 10);
        co_await writing.wait();
        EXPECT_EQ(got, ten);
    }());
}

TEST_F(PipeConnectionFaults, ShortReadsAndPeerClose) {
    std::tie(a_, b_) = PipeConnection::makePair();
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        // Each read of b now returns at most 3 bytes.
        b_->limitReadsTo(3);
        co_await writeText(*a_, "abcdefg");
        std::vector<std::uint8_t> buffer(100);
        // Of "abcdefg" the first read gets 3; after a's close, the remaining 4 still arrive as 3
        // and 1 before END_OF_STREAM.
        EXPECT_EQ(co_await b_->read(buffer), 3);
        a_->close();
        EXPECT_TRUE(b_->isPeerClosed());
        EXPECT_EQ(co_await b_->read(buffer), 3);
        EXPECT_EQ(co_await b_->read(buffer), 1);
        EXPECT_EQ(co_await b_->read(buffer), channel::RawConnection::END_OF_STREAM);
        const std::vector<std::uint8_t> one{1};
        // Once the peer has closed, writing fails as a lost connection with this exact message.
        EXPECT_EQ(lostMessage(co_await failureOf(b_->write(one))), "connection reset by peer");
    }());
}

}  // namespace
}  // namespace twn::core::net
