/*
 * One test shows that a user's hold in the middle of an item stops reading the source within
 * ReadAhead's window, then resumes at the exact byte where data stopped. takeRecord reads the next
 * non-ping record. It checks Data against the item's bytes at a running position and advances that
 * position, and it returns control messages parsed. The test compares that position with the
 * source's bytesRead counter to bound how far reading ran ahead of writing.
 */
#include "SenderFixture.hpp"
#include "core/sender/ReadAhead.hpp"
#include "core/session/SessionFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace twn::core::sender {
namespace {

// The next record, which must be Data continuing the source at `position` or a control message:
// Data moves `position` on and gives none.
std::optional<message::ControlMessage> takeRecord(SenderFixture& f, std::size_t& position) {
    for (;;) {
        auto next = f.peer.next();
        if (std::holds_alternative<channel::incoming::Ping>(next)) continue;
        if (auto* data = std::get_if<channel::incoming::Data>(&next)) {
            const auto& source = f.items[0]->bytes_;
            // The length test comes first so std::equal never reads past the end of the source.
            if (data->bytes.size() > source.size() - position ||
                !std::equal(data->bytes.begin(), data->bytes.end(),
                            source.begin() + static_cast<std::ptrdiff_t>(position))) {
                throw std::runtime_error("data differ from the source");
            }
            position += data->bytes.size();
            // An empty result means a Data record was taken and `position` moved.
            return std::nullopt;
        }
        auto* control = std::get_if<channel::incoming::Control>(&next);
        if (control == nullptr) throw std::runtime_error("expected a record, got " + channel::toString(next));
        auto parsed = message::ControlMessage::parse(control->plaintext);
        auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed);
        if (valid == nullptr) throw std::runtime_error("not a control message: " + message::toString(parsed));
        return std::move(valid->value);
    }
}

TEST(SenderSession, AUsersPauseInsideAnItemStopsItsReadingWithinTheWindowAndResumesWhereTheDataStopped) {
    // Set as the receiver's maxRecord, so no Data record exceeds 16384 bytes.
    constexpr std::size_t record = 16384;
    constexpr std::size_t size = 4 * 1024 * 1024;
    test::ScriptedPeer::Options options = session::smallPipe(64 * 1024);
    options.hello.maxRecord = record;
    SenderFixture f({fileItem(size)}, options);
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    std::size_t position = 0;
    EXPECT_EQ(takeRecord(f, position), message::ControlMessage(message::Item{0, 0}));
    // Ten data records, 160 KiB, pass before the hold, so the item is well under way.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(takeRecord(f, position), std::nullopt);

    f.transfer->hold(f.loop.clock.now(), true, std::nullopt);
    f.loop.idle();
    std::optional<message::ControlMessage> control;
    // Data may still arrive after the hold; the first control record to follow must be the Pause.
    while (!(control = takeRecord(f, position))) {
    }
    EXPECT_EQ(control, message::ControlMessage(message::Pause{}));
    f.peer.expectNothing();
    EXPECT_LT(position, size);
    // What was read and not written waits in the blocks of the window, and no more.
    EXPECT_LE(static_cast<std::size_t>(f.items[0]->bytesRead) - position,
              ReadAhead::WINDOW * SenderSession::RECORDS_PER_READ * record);

    f.transfer->hold(f.loop.clock.now(), false, std::nullopt);
    f.loop.idle();
    // The Resume comes before any further data, and takeRecord checks that the data continues at
    // `position`.
    EXPECT_EQ(takeRecord(f, position), message::ControlMessage(message::Resume{}));
    while (!(control = takeRecord(f, position))) {
    }
    EXPECT_EQ(control, message::ControlMessage(message::ItemDone{0}));
    EXPECT_EQ(position, size);
    // Total reads equal the size, so nothing held back by the pause was read a second time.
    EXPECT_EQ(f.items[0]->bytesRead, static_cast<std::int64_t>(size));
    f.peer.send(message::Complete{});
    EXPECT_EQ(toString(f.outcome()), "Completed");
    EXPECT_EQ(f.items[0]->openStreams, 0);
}

}  // namespace
}  // namespace twn::core::sender
