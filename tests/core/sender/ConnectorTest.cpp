/*
 * Tests the sender's connector building blocks. FunctionCandidate compares and hashes by the
 * identity of the shared function object it holds, and it refuses a missing function.
 * SingleConnector always hands out one fixed candidate whose open runs the function anew each time
 * and passes failures through unchanged. FixedConnector's awaitNew never ends by itself and stops
 * only when cancelled.
 */
#include "core/sender/FixedConnector.hpp"
#include "core/sender/FunctionCandidate.hpp"
#include "core/sender/SingleConnector.hpp"
#include "support/PipeConnection.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <unordered_set>

namespace twn::core::sender {
namespace {

using channel::RawConnection;
using test::TestLoop;
using Opened = std::shared_ptr<RawConnection>;

// An open function that never reaches anything: it completes with no connection.
asio::awaitable<Opened> unreachable() {
    co_return nullptr;
}

std::shared_ptr<const FunctionCandidate::OpenFunction> function(FunctionCandidate::OpenFunction f) {
    return std::make_shared<const FunctionCandidate::OpenFunction>(std::move(f));
}

TEST(FunctionCandidate, EqualOnlyWhenHoldingTheSameFunctionObject) {
    const auto f = function(unreachable);
    const auto g = function(unreachable);  // the same code, another object
    const CandidatePtr a = std::make_shared<FunctionCandidate>(f);
    const CandidatePtr alsoA = std::make_shared<FunctionCandidate>(f);
    const CandidatePtr b = std::make_shared<FunctionCandidate>(g);

    // Two candidates built on the same pointer are equal and hash alike, while the same code in
    // another object is not equal.
    EXPECT_TRUE(*a == *alsoA);
    EXPECT_EQ(a->hash(), alsoA->hash());
    EXPECT_FALSE(*a == *b);

    // The set's hash and equality look through the pointers, so a and alsoA collapse into one
    // entry. A freshly made candidate on f is found.
    std::unordered_set<CandidatePtr, CandidateHash, CandidateEqual> known{a, alsoA, b};
    EXPECT_EQ(known.size(), 2U);
    EXPECT_TRUE(known.contains(std::make_shared<FunctionCandidate>(f)));
}

TEST(FunctionCandidate, RefusesAMissingFunction) {
    // Both a null pointer and a pointer to an empty function are refused, as is a SingleConnector
    // without a function.
    EXPECT_THROW(FunctionCandidate(nullptr), std::invalid_argument);
    EXPECT_THROW(FunctionCandidate(function(nullptr)), std::invalid_argument);
    EXPECT_THROW((void)SingleConnector(nullptr), std::invalid_argument);
}

TEST(SingleConnector, OneFixedCandidateThatOpensThroughTheFunction) {
    TestLoop loop;
    auto [ours, theirs] = test::PipeConnection::makePair();
    int opened = 0;
    auto connector = SingleConnector([&opened, end = ours]() -> asio::awaitable<Opened> {
        ++opened;
        co_return end;
    });
    EXPECT_FALSE(connector->discovers());

    // Listing candidates does not open anything; opened stays 0 until open is awaited.
    const auto first = loop.run(connector->candidates());
    const auto second = loop.run(connector->candidates());
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(first[0], second[0]) << "the same candidate object on every call";

    connector->authenticated(first[0]);
    EXPECT_EQ(loop.run(connector->candidates()), first) << "authenticated changes nothing";

    // Open runs the function and gives its connection; the count shows one open despite three
    // candidate listings.
    EXPECT_EQ(loop.run(first[0]->open()), ours);
    EXPECT_EQ(opened, 1);
}

TEST(SingleConnector, AnUnreachableAddressOpensNothing) {
    TestLoop loop;
    auto connector = SingleConnector(unreachable);
    const auto candidates = loop.run(connector->candidates());
    ASSERT_EQ(candidates.size(), 1U);
    EXPECT_EQ(loop.run(candidates[0]->open()), nullptr);
    // Each open runs the function again, so an unreachable address gives null every time.
    EXPECT_EQ(loop.run(candidates[0]->open()), nullptr);
}

TEST(SingleConnector, FailuresOfTheFunctionPassUnchanged) {
    TestLoop loop;
    auto connector = SingleConnector([]() -> asio::awaitable<Opened> {
        // The co_return makes this a coroutine, so the throw surfaces when open is awaited, not
        // when the candidate is built.
        throw std::runtime_error("no route");
        co_return nullptr;
    });
    const auto candidates = loop.run(connector->candidates());
    EXPECT_THROW(loop.run(candidates[0]->open()), std::runtime_error);
}

// With no candidates, a whole virtual day passes without awaitNew finishing; only cancel ends it,
// and it ends as cancelled.
TEST(FixedConnector, AwaitNewEndsOnlyByCancellation) {
    TestLoop loop;
    FixedConnector connector({});
    auto waiting = loop.start(connector.awaitNew({}));
    loop.advance(std::chrono::hours(24));
    EXPECT_FALSE(waiting.done());
    waiting.cancel();
    loop.idle();
    EXPECT_TRUE(test::endedCancelled(waiting));
}

}  // namespace
}  // namespace twn::core::sender
