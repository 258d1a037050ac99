#pragma once
// Secure channels for tests: a pair whose keys come from a real XX exchange over the message steps,
// or one channel facing a scripted peer that writes raw bytes and seals or opens records itself.
// Plus a small driver that runs coroutines on an io_context until they finish.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "core/channel/RecordOpener.hpp"
#include "core/channel/RecordSealer.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "support/PipeConnection.hpp"

namespace twn::test {

struct ChannelSetup {
    std::int32_t initiatorMaxRecord = 262144;
    std::int32_t responderMaxRecord = 262144;
    std::size_t pipeCapacity = PipeConnection::DEFAULT_CAPACITY;
    /// Records already sent by each side when the channel starts (to test the counter limits).
    std::uint64_t initiatorRecordsSent = 0;
    std::uint64_t responderRecordsSent = 0;
};

struct ChannelPair {
    std::shared_ptr<PipeConnection> initiatorEnd;
    std::shared_ptr<PipeConnection> responderEnd;
    std::unique_ptr<core::channel::SecureChannel> initiator;
    std::unique_ptr<core::channel::SecureChannel> responder;
};

/// Two channels over a pipe, keyed by an XX exchange between fixed identities.
[[nodiscard]] ChannelPair makeChannelPair(const core::crypto::CryptoProvider& crypto, const ChannelSetup& setup = {});

/// The far side of a channel under test, without a channel of its own: it writes raw bytes and
/// seals the records that the channel opens (and opens the records that the channel seals).
struct ScriptedPeer {
    std::shared_ptr<PipeConnection> end;
    core::channel::RecordSealer sealer;
    core::channel::RecordOpener opener;
};

struct ChannelAndPeer {
    std::shared_ptr<PipeConnection> channelEnd;
    std::unique_ptr<core::channel::SecureChannel> channel;
    ScriptedPeer peer;
};

/// The channel is the initiator of `setup`; the scripted peer plays the responder.
[[nodiscard]] ChannelAndPeer makeChannelAndPeer(const core::crypto::CryptoProvider& crypto,
                                                const ChannelSetup& setup = {});

/// Runs ready handlers until none is left.
inline void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

/// A coroutine started on `io` whose outcome the test looks at later.
template <class T>
class Started {
public:
    [[nodiscard]] bool done() const { return state_->done; }
    [[nodiscard]] std::exception_ptr failure() const { return state_->failure; }
    /// The result; rethrows the coroutine's failure.
    T get() {
        if (!state_->done) throw std::logic_error("coroutine has not finished");
        if (state_->failure) std::rethrow_exception(state_->failure);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

    struct State {
        bool done = false;
        std::exception_ptr failure;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// Spawns `task` on `io` and runs what is ready; the task may stay suspended. With `cancel`, emitting
/// that signal cancels the task.
template <class T>
Started<T> start(asio::io_context& io, asio::awaitable<T> task, asio::cancellation_signal* cancel = nullptr) {
    Started<T> started;
    auto state = started.state_;
    auto spawn = [&](auto handler) {
        if (cancel != nullptr) {
            asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(cancel->slot(), std::move(handler)));
        } else {
            asio::co_spawn(io, std::move(task), std::move(handler));
        }
    };
    if constexpr (std::is_void_v<T>) {
        spawn([state](std::exception_ptr failure) {
            state->done = true;
            state->failure = failure;
        });
    } else {
        spawn([state](std::exception_ptr failure, T value) {
            state->done = true;
            state->failure = failure;
            if (!failure) state->value = std::move(value);
        });
    }
    settle(io);
    return started;
}

/// Spawns `task` and runs `io` until it finishes; a task that can make no more progress fails the test.
template <class T>
T runToEnd(asio::io_context& io, asio::awaitable<T> task) {
    auto started = start(io, std::move(task));
    if (!started.done()) throw std::runtime_error("task stalled");
    return started.get();
}

}  // namespace twn::test
