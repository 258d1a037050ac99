#include "core/net/NetworkConnection.hpp"

#include "core/async/AsyncMutex.hpp"
#include "core/async/OneShot.hpp"
#include "core/channel/ConnectionLostException.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

namespace twn::core::net {

namespace {

using channel::ConnectionLostException;

std::exception_ptr lost(const std::string& message) {
    return std::make_exception_ptr(ConnectionLostException(message));
}

std::string errorText(const std::error_code& error) {
    std::string text = error.message();
    if (text.empty()) text = "network error " + std::to_string(error.value());
    return text;
}

}  // namespace

struct NetworkConnection::State {
    explicit State(asio::ip::tcp::socket s)
        : socket(std::move(s)), executor(socket.get_executor()), handle(socket.native_handle()) {}

    asio::ip::tcp::socket socket;  // touched on the executor only
    const asio::any_io_executor executor;
    const int handle;
    std::atomic<bool> closed{false};

    async::AsyncMutex readLock;
    async::AsyncMutex writeLock;

    // The read side, touched only under readLock. Bytes leave the socket only inside a read, straight
    // into its caller's buffer; what the connection keeps across reads is its one wait for readable
    // bytes, so a read cancelled while waiting takes nothing with it and the next read waits on.
    bool ended = false;
    bool mayHoldBytes = true;  // false once a receive found the socket empty, until it reports readable
    std::exception_ptr failure;
    std::shared_ptr<async::OneShot<std::error_code>> readable;

    // The error of a failed send, kept for the read side: the kernel reports a reset or a time-out
    // only once, and when a send takes it, a receive afterwards finds just the end of the stream.
    std::atomic<int> sendError{0};
};

namespace {

using State = NetworkConnection::State;

void closeState(const std::shared_ptr<State>& state) {
    if (state->closed.exchange(true)) return;
    // Ends the connection on the wire at once, from whatever thread; the descriptor itself is
    // released on the executor, which owns the socket object.
    ::shutdown(state->handle, SHUT_RDWR);
    asio::post(state->executor, [state] {
        asio::error_code ignored;
        state->socket.close(ignored);
    });
}

// One non-blocking receive of at most MAX_RECEIVE bytes into `buffer`; an empty buffer peeks at one
// byte, so it learns whether bytes or the end are there without taking anything. None when the
// socket holds nothing yet.
std::optional<std::int32_t> receiveNow(State& state, std::span<std::uint8_t> buffer) {
    std::uint8_t probe = 0;
    const bool peek = buffer.empty();
    const auto room = peek ? asio::buffer(&probe, 1)
                           : asio::buffer(buffer.data(), std::min(buffer.size(), NetworkConnection::MAX_RECEIVE));
    asio::error_code error;
    const std::size_t n = state.socket.receive(room, peek ? MSG_PEEK : 0, error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        state.mayHoldBytes = false;
        return std::nullopt;
    }
    if (state.closed) {
        state.failure = lost("closed");
    } else if (error == asio::error::eof) {
        // A broken pipe means the peer's end of the stream came first; any other error that a send
        // took means the stream broke before its end arrived.
        if (const int code = state.sendError.load(); code != 0) {
            state.failure = lost(errorText(asio::error_code(code, asio::system_category())));
        } else {
            state.ended = true;
            return channel::RawConnection::END_OF_STREAM;
        }
    } else if (error) {
        state.failure = lost(errorText(error));
    } else if (peek) {
        return 0;
    } else {
        // A receive that did not fill its room has most likely emptied the socket.
        state.mayHoldBytes = n == room.size();
        return static_cast<std::int32_t>(n);
    }
    std::rethrow_exception(state.failure);
}

void noteSendError(State& state, const asio::error_code& error) {
    if (error.category() == asio::system_category() && error != asio::error::broken_pipe) {
        int none = 0;
        state.sendError.compare_exchange_strong(none, error.value());
    }
}

asio::awaitable<std::int32_t> readOn(std::shared_ptr<State> state, std::span<std::uint8_t> buffer) {
    auto guard = state->readLock.tryScopedLock();
    if (!guard.ownsLock()) guard = co_await state->readLock.scopedLock();
    for (;;) {
        if (state->ended) co_return channel::RawConnection::END_OF_STREAM;
        if (state->closed && !state->failure) state->failure = lost("closed");
        if (state->failure) std::rethrow_exception(state->failure);
        if (state->mayHoldBytes) {
            if (const auto n = receiveNow(*state, buffer)) co_return *n;
        }
        if (!state->readable) {
            auto readable = std::make_shared<async::OneShot<std::error_code>>();
            state->readable = readable;
            state->socket.async_wait(asio::socket_base::wait_read,
                                     [readable](const std::error_code& error) { readable->complete(error); });
        }
        // A cancel here leaves the wait outstanding for the next read.
        const std::error_code error = co_await state->readable->wait();
        state->readable.reset();
        state->mayHoldBytes = true;
        if (error && !state->closed) state->failure = lost(errorText(error));
    }
}

asio::awaitable<void> writeOn(std::shared_ptr<State> state, std::span<const std::uint8_t> bytes) {
    auto guard = state->writeLock.tryScopedLock();
    if (!guard.ownsLock()) guard = co_await state->writeLock.scopedLock();
    if (bytes.empty()) co_return;
    if (state->closed) throw ConnectionLostException("closed");
    asio::error_code error;
    co_await asio::async_write(state->socket, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, error));
    if (!error) co_return;
    if (error == asio::error::operation_aborted && !state->closed) {
        // Cancelled while the socket held part of the bytes: the stream is torn.
        closeState(state);
        throw std::system_error(asio::error::operation_aborted);
    }
    if (state->closed) throw ConnectionLostException("closed");
    noteSendError(*state, error);
    throw ConnectionLostException(errorText(error));
}

asio::awaitable<void> shutdownOn(std::shared_ptr<State> state) {
    auto guard = state->writeLock.tryScopedLock();
    if (!guard.ownsLock()) guard = co_await state->writeLock.scopedLock();
    if (state->closed) throw ConnectionLostException("closed");
    asio::error_code error;
    state->socket.shutdown(asio::socket_base::shutdown_send, error);
    if (error) throw ConnectionLostException(state->closed ? std::string("closed") : errorText(error));
}

}  // namespace

NetworkConnection::NetworkConnection(Key, asio::ip::tcp::socket socket,
                                     std::optional<asio::ip::tcp::endpoint> fallbackPeer)
    : state_(std::make_shared<State>(std::move(socket))) {
    asio::error_code error;
    state_->socket.non_blocking(true, error);
    const auto peer = state_->socket.remote_endpoint(error);
    if (!error) {
        remoteAddress_ = addressText(peer.address());
    } else if (fallbackPeer) {
        remoteAddress_ = addressText(fallbackPeer->address());
    } else {
        remoteAddress_ = std::string(UNKNOWN_ADDRESS);
    }
}

NetworkConnection::~NetworkConnection() {
    close();
}

void NetworkConnection::close() noexcept {
    closeState(state_);
}

asio::awaitable<std::int32_t> NetworkConnection::read(std::span<std::uint8_t> buffer) {
    return readOn(state_, buffer);
}

asio::awaitable<void> NetworkConnection::shutdownOutput() {
    return shutdownOn(state_);
}

asio::awaitable<void> NetworkConnection::write(std::span<const std::uint8_t> bytes) {
    return writeOn(state_, bytes);
}

std::string NetworkConnection::addressText(const std::optional<asio::ip::address>& address) {
    if (!address) return std::string(UNKNOWN_ADDRESS);
    if (address->is_v6() && address->to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address->to_v6()).to_string();
    }
    return address->to_string();
}

}  // namespace twn::core::net
