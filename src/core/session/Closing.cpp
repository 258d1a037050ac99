/*
 * Ends a conversation on a secure channel. sendTerminal rejects non-terminal messages, then
 * endAndClose wraps the exchange so the channel is closed on every way out. endConversation writes
 * the message and shuts the output under one bound, then drains under another. drain reads until
 * it sees the peer's terminal message, the end of input or a lost connection.
 */
#include "core/session/Closing.hpp"

#include "core/async/WithTimeout.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"

#include <stdexcept>
#include <utility>
#include <variant>

namespace twn::core::session {

namespace {

using protocol::message::ControlMessage;
using Answer = std::optional<ControlMessage>;

// A lost connection while writing or shutting down becomes false; any other failure passes out.
asio::awaitable<bool> writeTerminal(std::shared_ptr<channel::SecureChannel> channel, ControlMessage message) {
    const auto plaintext = protocol::message::ControlMessageCodec::encode(message);
    try {
        co_await channel->writeControl(plaintext);
        co_await channel->shutdownOutput();
    } catch (const channel::ConnectionLostException&) {
        co_return false;
    }
    co_return true;
}

asio::awaitable<Answer> endConversation(std::shared_ptr<channel::SecureChannel> channel, ControlMessage message,
                                        async::Clock& clock) {
    auto write = writeTerminal(channel, std::move(message));
    const std::optional<bool> written =
        co_await async::withTimeout(clock, Closing::TERMINAL_WRITE_TIMEOUT, std::move(write));
    // A timeout (none) or a lost connection (false) skips the drain; there is then no peer reply
    // to read for.
    if (!written || !*written) co_return std::nullopt;
    auto drain = Closing::drain(channel);
    // The outer optional is empty only when the drain timed out; the inner one is the drain's own
    // answer.
    std::optional<Answer> answer = co_await async::withTimeout(clock, Closing::DRAIN_TIMEOUT, std::move(drain));
    if (!answer) co_return std::nullopt;
    co_return std::move(*answer);
}

// Closing takes no lock and never waits, so it runs inside the catch as well.
asio::awaitable<Answer> endAndClose(std::shared_ptr<channel::SecureChannel> channel, ControlMessage message,
                                    async::Clock& clock) {
    Answer answer;
    try {
        answer = co_await endConversation(channel, std::move(message), clock);
    } catch (...) {
        // The channel is closed before rethrowing, so failures and cancellation also release it.
        channel->close();
        throw;
    }
    channel->close();
    co_return answer;
}

}  // namespace

bool Closing::isTerminal(const ControlMessage& message) {
    using namespace protocol::message;
    return std::holds_alternative<Decline>(message) || std::holds_alternative<Complete>(message) ||
           std::holds_alternative<Cancel>(message) || std::holds_alternative<Error>(message);
}

asio::awaitable<Answer> Closing::sendTerminal(std::shared_ptr<channel::SecureChannel> channel, ControlMessage message,
                                              async::Clock& clock) {
    // sendTerminal is not a coroutine, so this throws from the call itself before any awaiting
    // starts.
    if (!isTerminal(message)) throw std::invalid_argument("not a terminal message");
    return endAndClose(std::move(channel), std::move(message), clock);
}

asio::awaitable<Answer> Closing::drain(std::shared_ptr<channel::SecureChannel> channel) {
    for (;;) {
        // Data and Ping frames fall through and the loop reads on; Control frames that fail to
        // parse or are not terminal are skipped.
        channel::Incoming frame = co_await channel->read();
        if (auto* control = std::get_if<channel::incoming::Control>(&frame)) {
            auto parsed = ControlMessage::parse(control->plaintext);
            if (auto* valid = std::get_if<protocol::message::Valid<ControlMessage>>(&parsed)) {
                if (isTerminal(valid->value)) co_return std::move(valid->value);
            }
            continue;
        }
        if (std::holds_alternative<channel::incoming::EndOfStream>(frame) ||
            std::holds_alternative<channel::incoming::ConnectionLost>(frame)) {
            co_return std::nullopt;
        }
    }
}

}  // namespace twn::core::session
