/*
 * Drives one sender session through a whole transfer against a scripted peer. The offer goes out,
 * the peer accepts, and each item's bytes arrive in chunks. The peer's Complete then ends the
 * session with every item stream closed and our end of the stream shut.
 */
#include "SenderFixture.hpp"

#include <gtest/gtest.h>

namespace twn::core::sender {
namespace {

TEST(SenderSession, SendsAWholeTransferAndEndsCompleted) {
    SenderFixture f({fileItem(600 * 1024, "a.bin"), fileItem(5, "b.txt")});
    f.connectAndStart();
    EXPECT_EQ(f.stateText(), "AwaitingAnswer");
    EXPECT_EQ(f.peer.expect<message::Offer>(), f.transfer->offer());
    f.accept(message::Accept{});
    // 600 KiB is 614400 bytes. Two chunks of 262144 make 524288, and the 90112 bytes left make the
    // third chunk.
    EXPECT_EQ(f.expectItem(0, 0), (std::vector<std::size_t>{262144, 262144, 90112}));
    EXPECT_EQ(f.expectItem(1, 0), (std::vector<std::size_t>{5}));
    f.loop.idle();
    EXPECT_EQ(f.stateText(), "AwaitingCompletion");
    EXPECT_TRUE(f.transfer->allWritten());
    EXPECT_EQ(f.transfer->bytesWritten(), 600 * 1024 + 5);
    f.peer.send(message::Complete{});
    EXPECT_EQ(toString(f.outcome()), "Completed");
    EXPECT_EQ(f.stateText(), "Ended(outcome=Completed)");
    f.peer.expectEndOfStream();
    EXPECT_TRUE(f.peer.ourEndClosed());
    EXPECT_EQ(f.items[0]->openStreams, 0);
}

}  // namespace
}  // namespace twn::core::sender
