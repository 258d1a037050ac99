#pragma once
// Where a server pulls accepted connections from (a listener, or a queue in tests): it calls `next` again
// and again and stops at none.

#include "core/channel/InboundConnection.hpp"

#include <asio/awaitable.hpp>

#include <optional>

namespace twn::core::channel {

class ConnectionSource {
public:
    ConnectionSource() = default;
    ConnectionSource(const ConnectionSource&) = delete;
    ConnectionSource& operator=(const ConnectionSource&) = delete;
    virtual ~ConnectionSource() = default;

    /// The next accepted connection, waiting for one; none once the source has ended, and then on every
    /// later call. A call cancelled while waiting takes no connection.
    [[nodiscard]] virtual asio::awaitable<std::optional<InboundConnection>> next() = 0;
};

}  // namespace twn::core::channel
