#pragma once
// Ending a conversation on the wire: one terminal message (Decline, Complete, Cancel or Error), the
// end of this side's output, then reading on briefly until the peer has said its last word or gone.
// Both waits are bounded, so an ending never takes much over 10 s, and the channel is always closed.

#include "core/async/Clock.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/protocol/message/ControlMessage.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace twn::core::session {

struct Closing final {
    Closing() = delete;

    /// Bounds writing the terminal message and shutting the output down, together.
    static constexpr async::Duration TERMINAL_WRITE_TIMEOUT = std::chrono::seconds(5);
    /// Bounds reading on after the terminal message.
    static constexpr async::Duration DRAIN_TIMEOUT = std::chrono::seconds(5);

    [[nodiscard]] static bool isTerminal(const protocol::message::ControlMessage& message);

    /// Writes `message`, shuts the output down and drains; gives the peer's terminal message seen while
    /// draining, or none when the write failed or timed out, the drain timed out, or the peer ended or
    /// was lost without one. The channel is closed on every way out, cancellation and failures included.
    /// A message that is not terminal throws std::invalid_argument("not a terminal message") from the
    /// call itself, leaving the channel untouched. Nothing else may read the channel meanwhile.
    [[nodiscard]] static asio::awaitable<std::optional<protocol::message::ControlMessage>> sendTerminal(
        std::shared_ptr<channel::SecureChannel> channel, protocol::message::ControlMessage message,
        async::Clock& clock);

    /// Reads until the peer's terminal message (returned), or the end or loss of the input (none).
    /// Data, Ping and other Control records, unreadable ones included, are skipped.
    [[nodiscard]] static asio::awaitable<std::optional<protocol::message::ControlMessage>> drain(
        std::shared_ptr<channel::SecureChannel> channel);
};

}  // namespace twn::core::session
