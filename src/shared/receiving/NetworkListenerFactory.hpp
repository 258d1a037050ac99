#pragma once
// Listening sockets of the core's network layer, on any free port of every local address.

#include "core/net/NetworkListener.hpp"
#include "shared/receiving/ListenerFactory.hpp"

#include <memory>

namespace twn::shared::receiving {

class NetworkListenerFactory final : public ListenerFactory {
public:
    /// A Listener over one NetworkListener; everything passes straight through.
    class Listening final : public Listener {
    public:
        explicit Listening(std::shared_ptr<core::net::NetworkListener> listener);
        /// Closes the listener.
        ~Listening() override;

        [[nodiscard]] std::int32_t port() const override;
        [[nodiscard]] asio::awaitable<std::optional<core::channel::InboundConnection>> next() override;
        void close() noexcept override;

    private:
        std::shared_ptr<core::net::NetworkListener> listener_;
    };

    /// Fails with ListenException("cannot listen") when no listening socket could be opened.
    [[nodiscard]] asio::awaitable<std::shared_ptr<Listener>> listen() override;
};

}  // namespace twn::shared::receiving
