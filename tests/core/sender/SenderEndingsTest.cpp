/*
 * These tests run a SenderSession through SenderFixture against a scripted receiver and check how
 * each way of ending is reported. A table of bad or final answers to the Offer is played one row
 * at a time, each on a fresh fixture. Each row checks the outcome text and that no source byte was
 * read; invalid-message rows also check the Error record the sender sends back. Other tests cover
 * a receiver that takes none of the offered kinds, a cancel before run, resuming from a held
 * prefix whose hash is checked, one transfer carried over two connections, and a user's pause that
 * a stalled receiver never reads.
 */
#include "SenderFixture.hpp"

#include "core/session/SessionFixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace twn::core::sender {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first; for example 0xa5 becomes "a5",
// and an empty vector gives empty text.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        // For an 8-bit value b >> 4 is 0..15, so the index never reaches the terminating null of
        // DIGITS.
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0f]);
    }
    return text;
}

// Hashes only the first `length` bytes with SHA-256 and gives the digest in hex, the form a
// HeldPartial carries here; `length` must not exceed bytes.size(), since the span is built without
// a check.
std::string prefixHashOf(const std::vector<std::uint8_t>& bytes, std::size_t length) {
    auto digest = crypto::sha256(crypto::platformCryptoProvider(), std::span(bytes.data(), length));
    return hexOf(std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

// One row of the answers table: a trace name, what the scripted receiver sends once the Offer has
// been read, and the expected outcome text.
struct AnswerCase {
    const char* name;
    std::function<void(test::ScriptedPeer&)> receiver;
    std::string outcome;
};

TEST(SenderSession, EndsEveryBadAnswerWithInvalidMessage) {
    const std::vector<AnswerCase> cases = {
        {"index out of range", [](auto& p) { p.send(message::Accept{{message::HeldDone{3}}}); },
         INVALID_MESSAGE_OUTCOME},
        {"offset beyond size",
         [](auto& p) {
             // Offset 11 is past the item's offered size of 10, so the sender must reject the
             // partial before it looks at the hash text.
             p.send(message::Accept{{message::HeldPartial{0, 11, std::string(64, 'a')}}});
         },
         INVALID_MESSAGE_OUTCOME},
        {"data record",
         [](auto& p) {
             // Raw data where a control answer to the Offer is due.
             p.sendData({1, 2});
         },
         INVALID_MESSAGE_OUTCOME},
        {"unparsable text", [](auto& p) { p.sendControlText("{\"type\":"); }, INVALID_MESSAGE_OUTCOME},
        {"complete", [](auto& p) { p.send(message::Complete{}); }, INVALID_MESSAGE_OUTCOME},
        {"resume without pause", [](auto& p) { p.send(message::Resume{}); }, INVALID_MESSAGE_OUTCOME},
        {"two pauses",
         [](auto& p) {
             // A second Pause while already held is the violation.
             p.send(message::Pause{});
             p.send(message::Pause{});
         },
         INVALID_MESSAGE_OUTCOME},
        {"accept while held",
         [](auto& p) {
             // After a Pause the receiver may not go on to answer with an Accept.
             p.send(message::Pause{});
             p.send(message::Accept{});
         },
         INVALID_MESSAGE_OUTCOME},
        {"decline", [](auto& p) { p.send(message::Decline{message::DeclineReason::Busy}); }, "Declined(reason=Busy)"},
        {"peer cancel", [](auto& p) { p.send(message::Cancel{}); }, "Cancelled(byPeer=true)"},
        {"peer error",
         [](auto& p) {
             // A peer's Error is reported with byPeer=true and is not an invalid message, so no
             // Error is expected back.
             p.send(message::Error{message::ErrorCode::Storage, "disk"});
         },
         "Failed(code=Storage, byPeer=true)"},
        {"end of stream", [](auto& p) { p.close(); }, "ConnectionLost(progress=null)"},
    };
    // Each row builds its own fixture, so no state, source counter or virtual time carries from
    // one row to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SenderFixture f({fileItem(10)});
        f.connectAndStart();
        (void)f.peer.expect<message::Offer>();
        // The receiver answers only after the Offer has been taken off the pipe, so every row
        // answers the same offer.
        c.receiver(f.peer);
        EXPECT_EQ(toString(f.outcome()), c.outcome);
        // Only the invalid-message rows expect the sender to send an Error with code
        // InvalidMessage and no text; the others are judged by their outcome alone.
        if (c.outcome == INVALID_MESSAGE_OUTCOME) {
            EXPECT_EQ(f.peer.expect<message::Error>(),
                      (message::Error{message::ErrorCode::InvalidMessage, std::nullopt}));
        }
        // Every ending comes before any data would flow, so the source must never have been read.
        EXPECT_EQ(f.items[0]->bytesRead, 0);
    }
}

// The receiver's hello takes only files while the one item is a notification: the sender sends
// Cancel in place of an Offer, closes, and reports NotSupported.
TEST(SenderSession, OffersNothingToAReceiverThatTakesNoneOfTheKinds) {
    test::ScriptedPeer::Options options;
    options.hello.accepts = {message::ItemKind::File};
    SenderFixture f({message::OfferItem{message::ItemKind::Notification, 4, {}, {}, {}}}, options);
    f.connectAndStart();
    f.peer.expect<message::Cancel>();
    f.peer.expectEndOfStream();
    EXPECT_EQ(toString(f.outcome()), "NotSupported");
}

// The cancel lands between connect and run; run must still honour it even though the memory
// source's check answers at once, so no Offer is sent.
TEST(SenderSession, ACancelBeforeRunWinsOverASourceThatAnswersAtOnce) {
    SenderFixture f({fileItem(10)});
    f.connect();
    f.session->cancel();
    f.start();
    f.peer.expect<message::Cancel>();
    f.peer.expectEndOfStream();
    EXPECT_EQ(toString(f.outcome()), "Cancelled(byPeer=false)");
}

TEST(SenderSession, ResumesOnlyFromAConfirmedPrefix) {
    struct Case {
        const char* name;
        bool matching;
        std::int64_t heldOffset;
        std::int64_t sourceSize;
        std::int64_t expectedOffset;
    };
    // Expected resume offsets: a matching 400-byte prefix resumes at 400, a foreign hash restarts
    // at 0, and a held offset equal to the size resumes at 1000 with nothing left to send.
    const std::vector<Case> cases = {
        {"matching prefix", true, 400, 1000, 400},
        {"foreign prefix", false, 400, 1000, 0},
        {"source shorter than the offset", true, 400, 300, 0},
        // Every byte held but the item never ended: begun at its size, then ended with no data.
        {"the whole item as a prefix", true, 1000, 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = test::MemoryItem::pattern(1000);
        // The hash covers the first heldOffset bytes of the full 1000-byte pattern, taken before
        // any truncation, so it describes the offered content.
        auto hash = prefixHashOf(bytes, static_cast<std::size_t>(c.heldOffset));
        if (!c.matching) hash = std::string(64, '0');
        // Only the "shorter" row actually shrinks the source, to 300 bytes; the others keep all
        // 1000.
        bytes.resize(static_cast<std::size_t>(c.sourceSize));
        SenderFixture f({fileItem(1000)}, {}, {bytes});
        f.connectAndStart();
        (void)f.peer.expect<message::Offer>();
        f.accept(message::Accept{{message::HeldPartial{0, c.heldOffset, hash}}});
        // A 300-byte source cannot cover the 400-byte prefix, so sending restarts at 0, writes
        // what the source has, and then fails with SourceChanged.
        if (c.sourceSize < 1000) {
            EXPECT_EQ(f.peer.expect<message::Item>(), (message::Item{0, 0}));
            (void)f.peer.expectData();
            EXPECT_EQ(f.peer.expect<message::Error>().code, message::ErrorCode::SourceChanged);
            EXPECT_EQ(toString(f.outcome()), "Failed(code=SourceChanged, byPeer=false)");
            continue;
        }
        std::int64_t sent = 0;
        // Sums the data record sizes; for example a resume at 400 must send 600 bytes, and a
        // resume at 1000 sends Item then ItemDone with no data.
        for (const auto size : f.expectItem(0, c.expectedOffset)) sent += static_cast<std::int64_t>(size);
        EXPECT_EQ(sent, 1000 - c.expectedOffset);
        f.peer.send(message::Complete{});
        EXPECT_EQ(toString(f.outcome()), "Completed");
    }
}

TEST(SenderSession, ASecondConversationDoesNotReadThePrefixAgain) {
    const auto bytes = test::MemoryItem::pattern(1000);
    // Both connections are answered with this same Accept, whose hash matches the first 400 bytes.
    const message::Accept accept{{message::HeldPartial{0, 400, prefixHashOf(bytes, 400)}}};
    SenderFixture first({fileItem(1000)}, {}, {bytes});
    first.connectAndStart();
    (void)first.peer.expect<message::Offer>();
    first.accept(accept);
    (void)first.expectItem(0, 400);
    first.peer.close();
    // The progress reported on the lost connection is 400, the confirmed prefix.
    EXPECT_EQ(toString(first.outcome()), "ConnectionLost(progress=400)");
    const int opens = first.items[0]->opens;
    const std::int64_t bytesRead = first.items[0]->bytesRead;

    // The same transfer over a new connection, answered with the same partial.
    SenderFixture second({fileItem(1000)});
    // Sharing the transfer and the MemoryItem objects carries the first conversation's state and
    // counters over; the sources the constructor built for `second` are dropped.
    second.transfer = first.transfer;
    second.items = first.items;
    second.connectAndStart();
    (void)second.peer.expect<message::Offer>();
    second.accept(accept);
    (void)second.expectItem(0, 400);
    second.peer.send(message::Complete{});
    EXPECT_EQ(toString(second.outcome()), "Completed");
    // One more open and exactly the 600 remaining bytes show the second conversation never reads
    // the 400-byte prefix again to hash it.
    EXPECT_EQ(second.items[0]->opens, opens + 1);
    EXPECT_EQ(second.items[0]->bytesRead, bytesRead + 600);
}

TEST(SenderSession, ACancelEndsAPauseThatAStalledReceiverNeverReads) {
    // A 4 MiB item through a 64 KiB pipe: the receiver never reads, so the send job stalls once
    // the pipe is full.
    SenderFixture f({fileItem(4 * 1024 * 1024)}, session::smallPipe(64 * 1024));
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    const auto start = f.loop.clock.now();
    f.transfer->hold(f.loop.clock.now(), true, std::nullopt);
    // Runs until nothing can move without time or the peer, which leaves the pause waiting on the
    // stalled pipe.
    f.loop.idle();
    f.session->cancel();
    EXPECT_EQ(toString(f.outcome()), "Cancelled(byPeer=false)");
    // Virtual time stays under 20 seconds, so the cancel ended the session instead of a time
    // limit.
    EXPECT_LT(f.loop.clock.now() - start, std::chrono::seconds(20));
}

TEST(SenderSession, AStalledPauseGivesUpAfterTheReplyLimit) {
    SenderFixture f({fileItem(4 * 1024 * 1024)}, session::smallPipe(64 * 1024));
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    f.transfer->hold(f.loop.clock.now(), true, std::nullopt);
    // outcome() drives virtual time until run returns; with the receiver silent, the held session
    // gives up as a lost connection with no progress.
    EXPECT_EQ(toString(f.outcome()), "ConnectionLost(progress=0)");
}

}  // namespace
}  // namespace twn::core::sender
