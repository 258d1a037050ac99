#pragma once
// A ConnectionSource that the test feeds by hand: each connection comes with whatever remote
// address text the test chooses, so limits per address can be shown without other real addresses.

#include "core/async/UnboundedQueue.hpp"
#include "core/channel/ConnectionSource.hpp"
#include "core/channel/RawConnection.hpp"

#include <memory>
#include <optional>
#include <string>

namespace twn::test {

class QueueConnectionSource final : public core::channel::ConnectionSource {
public:
    /// Queues `connection` as accepted from `remoteAddress`.
    void hand(std::shared_ptr<core::channel::RawConnection> connection, std::string remoteAddress) {
        queue_.push(core::channel::InboundConnection(std::move(connection), std::move(remoteAddress)));
    }
    /// No more connections: `next` answers none once the queued ones are taken.
    void end() { queue_.push(std::nullopt); }

    asio::awaitable<std::optional<core::channel::InboundConnection>> next() override {
        if (ended_) co_return std::nullopt;
        std::optional<core::channel::InboundConnection> next = co_await queue_.receive();
        if (!next) ended_ = true;
        co_return next;
    }

private:
    core::async::UnboundedQueue<std::optional<core::channel::InboundConnection>> queue_;
    bool ended_ = false;
};

}  // namespace twn::test
