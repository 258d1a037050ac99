#pragma once
// The one reader of a conversation's channel. Its reader task reads frame after frame and hands
// each over without buffer, so the conversation can wait for the next frame together with its other
// events, the channel is never read by two tasks, and the reader is at most one frame ahead: while
// the conversation works on a frame the next record stays in the connection and no read is pending
// (so the silence watchdog does not count that time).
//
// A frame the reader has taken from the channel is either handed to the conversation or returned by
// `stop`, never both and never neither.

#include "core/async/Rendezvous.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/Incoming.hpp"
#include "core/channel/SecureChannel.hpp"

#include <memory>
#include <optional>

namespace twn::core::session {

class Inbox {
public:
    /// Starts the reader in `scope` at once. A failure of the channel's read ends the reader and
    /// passes to `scope`.
    Inbox(async::TaskScope& scope, std::shared_ptr<channel::SecureChannel> channel);
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;
    /// Cancels the reader (it may still be ending; it holds what it uses).
    ~Inbox();

    /// The frames, in the order the channel yielded them, one at a time by a receive or as an arm of
    /// a select. After EndOfStream or ConnectionLost no frame follows: do not wait here again.
    [[nodiscard]] async::Rendezvous<channel::Incoming>& frames() { return state_->frames; }

    /// Cancels the reader, waits until it has ended, and gives the frame it had read but not handed
    /// over, if any. Used before a terminal message, so the channel is free to be drained and a frame
    /// already read (the peer's own Cancel, say) is not lost.
    [[nodiscard]] asio::awaitable<std::optional<channel::Incoming>> stop();

    /// Cancels the reader without waiting.
    void cancel();

    struct State {
        async::Rendezvous<channel::Incoming> frames;
        /// Read from the channel and not yet handed over; written only by the reader.
        std::optional<channel::Incoming> pending;
    };

private:
    std::shared_ptr<State> state_;
    async::TaskHandle<void> reader_;
};

}  // namespace twn::core::session
