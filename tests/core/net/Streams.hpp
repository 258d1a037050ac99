/*
 * Wraps a RawConnection's single read and write calls into whole-stream steps: write text, write
 * then half-close, read an exact count, or read until the peer ends the stream. It also turns the
 * outcome of any awaitable into a std::exception_ptr and inspects that pointer, so tests can check
 * how a wait ended without a try block of their own. All helpers are coroutines and must be
 * awaited on the connection's executor.
 */
#pragma once
// Whole-stream helpers over a RawConnection for the connection tests.

#include "core/async/Cancellation.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/channel/RawConnection.hpp"

#include <asio/awaitable.hpp>
#include <asio/error.hpp>

#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace twn::core::net::testing {

// The bytes are copied into a local vector so that they stay alive in the coroutine frame until
// write completes.
inline asio::awaitable<void> writeText(channel::RawConnection& connection, std::string_view text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    co_await connection.write(bytes);
}

// The bytes are taken by value, so they live in the frame across the write. The output is shut
// down only after the write returns, so the peer sees every byte before its end of stream.
inline asio::awaitable<void> writeThenShutdown(channel::RawConnection& connection, std::vector<std::uint8_t> bytes) {
    co_await connection.write(bytes);
    co_await connection.shutdownOutput();
}

/// Exactly `count` bytes; fails the test at an early end of the stream.
inline asio::awaitable<std::vector<std::uint8_t>> readExactly(channel::RawConnection& connection, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so each pass reads into the unfilled tail. For
    // example, with count 10 and a first read of 4, the next read targets bytes[4..10).
    while (filled < count) {
        const auto n = co_await connection.read(std::span(bytes).subspan(filled));
        if (n == channel::RawConnection::END_OF_STREAM) throw std::runtime_error("stream ended early");
        filled += static_cast<std::size_t>(n);
    }
    co_return bytes;
}

/// Everything up to the end of the stream.
inline asio::awaitable<std::vector<std::uint8_t>> readToEnd(channel::RawConnection& connection) {
    std::vector<std::uint8_t> bytes;
    // The scratch buffer is reused for each read, and only its first n bytes are appended, so the
    // result grows by exactly what arrived.
    std::vector<std::uint8_t> buffer(100000);
    for (;;) {
        const auto n = co_await connection.read(buffer);
        if (n == channel::RawConnection::END_OF_STREAM) co_return bytes;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
}

/// The failure the awaitable ends with, or null.
template <class T>
asio::awaitable<std::exception_ptr> failureOf(asio::awaitable<T> awaitable) {
    // The awaitable is consumed by the move, and any value it produces is discarded. A normal
    // completion yields a null pointer.
    try {
        co_await std::move(awaitable);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

// An exception_ptr can only be inspected by rethrowing it. Types derived from
// ConnectionLostException also count, and a null pointer is false without a rethrow.
inline bool isConnectionLost(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const channel::ConnectionLostException&) {
        return true;
    } catch (...) {
        return false;
    }
}

using core::async::isCancellation;

/// The message of a ConnectionLostException, or "" for anything else.
inline std::string lostMessage(const std::exception_ptr& failure) {
    // A null failure skips the rethrow and falls through to the empty string, as any other
    // exception type does.
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const channel::ConnectionLostException& e) {
        return e.what();
    } catch (...) {
    }
    return "";
}

}  // namespace twn::core::net::testing
