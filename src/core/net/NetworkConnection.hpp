#pragma once
// A RawConnection over one TCP socket of the core executor. Reads and writes come from coroutines on
// that executor; `close` may come from any thread at any time. Each read and write tries the system
// call first and waits for the socket only when the call would block, and bytes leave the socket only
// inside a read, straight into the caller's buffer: a read cancelled while waiting loses no bytes.
//
// Connections are shared (the handshake, the channel and the session hold one), so a connection keeps
// itself alive while an operation of it is in flight, the exception to the rule that a task's owner
// outlives it: every operation holds its connection until it returns, and dropping the last other
// holder while a read waits is safe.

#include "core/async/AsyncMutex.hpp"
#include "core/channel/RawConnection.hpp"

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace twn::core::net {

class NetworkConnection final : public channel::RawConnection, public std::enable_shared_from_this<NetworkConnection> {
public:
    /// The remote address when the platform gives none.
    static constexpr std::string_view UNKNOWN_ADDRESS = "unknown";

    /// Only NetworkSockets and NetworkListener make connections, from sockets that are connected.
    class Key {
        Key() = default;
        friend class NetworkSockets;
        friend class NetworkListener;
    };
    /// Takes over `socket` (connected, with no-delay set). `fallbackPeer` names the peer when the
    /// socket can no longer tell (a connection already reset, for one). Always held by a shared_ptr.
    NetworkConnection(Key, asio::ip::tcp::socket socket, std::optional<asio::ip::tcp::endpoint> fallbackPeer);
    ~NetworkConnection() override;

    /// The peer's numeric address, fixed when the connection was made: dotted IPv4 also for IPv4 peers
    /// of a dual-stack listener, IPv6 with its "%interface" scope where it has one; "unknown" without.
    [[nodiscard]] const std::string& remoteAddress() const { return remoteAddress_; }

    void close() noexcept override;
    [[nodiscard]] asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override;
    asio::awaitable<void> shutdownOutput() override;
    asio::awaitable<void> write(std::span<const std::uint8_t> bytes) override;

    /// The text form of a peer's address as `remoteAddress` gives it; "unknown" for none.
    [[nodiscard]] static std::string addressText(const std::optional<asio::ip::address>& address);

private:
    asio::awaitable<std::int32_t> readLocked(std::span<std::uint8_t> buffer);
    std::optional<std::int32_t> receiveNow(std::span<std::uint8_t> buffer);
    std::int32_t received(const asio::error_code& error, std::size_t count);
    asio::awaitable<void> writeLocked(std::span<const std::uint8_t> bytes);
    void noteSendError(const asio::error_code& error);

    asio::ip::tcp::socket socket_;  // touched on the executor only
    const asio::any_io_executor executor_;
    const int handle_;
    std::atomic<bool> closed_{false};
    std::string remoteAddress_;

    async::AsyncMutex readLock_;
    async::AsyncMutex writeLock_;

    // The read side, under readLock_: the end or failure that every later read reports.
    bool ended_ = false;
    std::exception_ptr failure_;

    // The error of a failed send, kept for the read side: the kernel reports a reset or a time-out
    // only once, and when a send takes it, a receive afterwards finds just the end of the stream.
    std::atomic<int> sendError_{0};
};

}  // namespace twn::core::net
