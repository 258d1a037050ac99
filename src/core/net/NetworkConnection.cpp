#include "core/net/NetworkConnection.hpp"

#include "core/channel/ConnectionLostException.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace twn::core::net {

namespace {

using channel::ConnectionLostException;

// A read reports its count as an int32; a larger buffer is filled up to this much per call.
constexpr std::size_t MAX_COUNT = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

std::exception_ptr lost(const std::string& message) {
    return std::make_exception_ptr(ConnectionLostException(message));
}

std::string errorText(const std::error_code& error) {
    std::string text = error.message();
    if (text.empty()) text = "network error " + std::to_string(error.value());
    return text;
}

bool wouldBlock(const asio::error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

[[noreturn]] void throwCancelled() {
    throw std::system_error(asio::error::operation_aborted);
}

}  // namespace

NetworkConnection::NetworkConnection(Key, asio::ip::tcp::socket socket,
                                     std::optional<asio::ip::tcp::endpoint> fallbackPeer)
    : socket_(std::move(socket)), executor_(socket_.get_executor()), handle_(socket_.native_handle()) {
    asio::error_code error;
    socket_.non_blocking(true, error);
    const auto peer = socket_.remote_endpoint(error);
    if (!error) {
        remoteAddress_ = addressText(peer.address());
    } else if (fallbackPeer) {
        remoteAddress_ = addressText(fallbackPeer->address());
    } else {
        remoteAddress_ = std::string(UNKNOWN_ADDRESS);
    }
}

// No operation runs any more (each holds the connection), so the socket closes with its member.
NetworkConnection::~NetworkConnection() = default;

void NetworkConnection::close() noexcept {
    if (closed_.exchange(true)) return;
    // Ends the connection on the wire at once, from whatever thread, which wakes a waiting read or
    // write; the descriptor itself is released on the executor, which owns the socket object.
    ::shutdown(handle_, SHUT_RDWR);
    asio::post(executor_, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            asio::error_code ignored;
            self->socket_.close(ignored);
        }
    });
}

// The outcome of one receive that did not block: a count, the end, or the failure (thrown).
std::int32_t NetworkConnection::received(const asio::error_code& error, std::size_t count) {
    if (closed_) {
        failure_ = lost("closed");
    } else if (error == asio::error::eof) {
        // A broken pipe means the peer's end of the stream came first; any other error that a send
        // took means the stream broke before its end arrived.
        if (const int code = sendError_.load(); code != 0) {
            failure_ = lost(errorText(asio::error_code(code, asio::system_category())));
        } else {
            ended_ = true;
            return END_OF_STREAM;
        }
    } else if (error) {
        failure_ = lost(errorText(error));
    } else {
        return static_cast<std::int32_t>(count);
    }
    std::rethrow_exception(failure_);
}

// One non-blocking receive into `buffer`; an empty buffer peeks at one byte, so it learns whether
// bytes or the end are there without taking anything (and answers 0 for bytes). None when the
// socket holds nothing yet.
std::optional<std::int32_t> NetworkConnection::receiveNow(std::span<std::uint8_t> buffer) {
    std::uint8_t probe = 0;
    const bool peek = buffer.empty();
    const auto room = peek ? asio::buffer(&probe, 1) : asio::buffer(buffer.data(), std::min(buffer.size(), MAX_COUNT));
    asio::error_code error;
    const std::size_t n = socket_.receive(room, peek ? MSG_PEEK : 0, error);
    if (wouldBlock(error)) return std::nullopt;
    const std::int32_t count = received(error, n);
    return peek && count > 0 ? 0 : count;
}

asio::awaitable<std::int32_t> NetworkConnection::read(std::span<std::uint8_t> buffer) {
    const auto self = shared_from_this();
    auto guard = readLock_.tryScopedLock();
    if (!guard.ownsLock()) guard = co_await readLock_.scopedLock();
    for (;;) {
        if (ended_) co_return END_OF_STREAM;
        if (closed_ && !failure_) failure_ = lost("closed");
        if (failure_) std::rethrow_exception(failure_);
        if (const auto n = receiveNow(buffer)) co_return *n;
        // The socket is empty: wait for it. A cancel ends the wait before anything is taken.
        asio::error_code error;
        if (buffer.empty()) {
            co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, error));
            if (!error) continue;
            if (error == asio::error::operation_aborted && !closed_) throwCancelled();
            if (!closed_) failure_ = lost(errorText(error));
            continue;
        }
        const auto room = asio::buffer(buffer.data(), std::min(buffer.size(), MAX_COUNT));
        const std::size_t n = co_await socket_.async_receive(room, asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted && !closed_) throwCancelled();
        co_return received(error, n);
    }
}

void NetworkConnection::noteSendError(const asio::error_code& error) {
    if (error.category() == asio::system_category() && error != asio::error::broken_pipe) {
        int none = 0;
        sendError_.compare_exchange_strong(none, error.value());
    }
}

asio::awaitable<void> NetworkConnection::write(std::span<const std::uint8_t> bytes) {
    const auto self = shared_from_this();
    auto guard = writeLock_.tryScopedLock();
    if (!guard.ownsLock()) guard = co_await writeLock_.scopedLock();
    if (bytes.empty()) co_return;
    if (closed_) throw ConnectionLostException("closed");
    // Sends at once as far as the socket takes the bytes; only a full socket makes it wait.
    asio::error_code error;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto rest = asio::buffer(bytes.data() + sent, bytes.size() - sent);
        sent += socket_.send(rest, 0, error);
        if (!error) continue;
        if (!wouldBlock(error)) break;
        error.clear();
        sent += co_await socket_.async_send(rest, asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
    }
    if (!error) co_return;
    if (error == asio::error::operation_aborted && !closed_) {
        // Cancelled while the socket may hold part of the bytes: the stream is torn.
        close();
        throwCancelled();
    }
    if (closed_) throw ConnectionLostException("closed");
    noteSendError(error);
    throw ConnectionLostException(errorText(error));
}

asio::awaitable<void> NetworkConnection::shutdownOutput() {
    const auto self = shared_from_this();
    auto guard = writeLock_.tryScopedLock();
    if (!guard.ownsLock()) guard = co_await writeLock_.scopedLock();
    if (closed_) throw ConnectionLostException("closed");
    asio::error_code error;
    socket_.shutdown(asio::socket_base::shutdown_send, error);
    if (error) throw ConnectionLostException(closed_ ? std::string("closed") : errorText(error));
}

std::string NetworkConnection::addressText(const std::optional<asio::ip::address>& address) {
    if (!address) return std::string(UNKNOWN_ADDRESS);
    if (address->is_v6() && address->to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address->to_v6()).to_string();
    }
    return address->to_string();
}

}  // namespace twn::core::net
