#pragma once
// A RawConnection over one TCP socket of the core executor. Reads and writes come from coroutines on
// that executor; `close` may come from any thread at any time. The connection owns its one outstanding
// wait for readable bytes, and bytes leave the socket only inside a read, straight into the caller's
// buffer: a read cancelled while waiting loses no bytes.

#include "core/channel/RawConnection.hpp"

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace twn::core::net {

class NetworkConnection final : public channel::RawConnection {
public:
    /// The most bytes one receive from the socket delivers.
    static constexpr std::size_t MAX_RECEIVE = 65536;
    /// The remote address when the platform gives none.
    static constexpr std::string_view UNKNOWN_ADDRESS = "unknown";

    /// Only NetworkSockets and NetworkListener make connections, from sockets that are connected.
    class Key {
        Key() = default;
        friend class NetworkSockets;
        friend class NetworkListener;
    };
    /// Takes over `socket` (connected, with no-delay set). `fallbackPeer` names the peer when the
    /// socket can no longer tell (a connection already reset, for one).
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

    struct State;

private:
    std::shared_ptr<State> state_;
    std::string remoteAddress_;
};

}  // namespace twn::core::net
