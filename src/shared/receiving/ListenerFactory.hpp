#pragma once
// Where the receiving loop gets its listening sockets from.

#include "shared/receiving/Listener.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace twn::shared::receiving {

class ListenerFactory {
public:
    ListenerFactory() = default;
    ListenerFactory(const ListenerFactory&) = delete;
    ListenerFactory& operator=(const ListenerFactory&) = delete;
    virtual ~ListenerFactory() = default;

    /// A new listener on a free port. Fails with ListenException when no listening socket can be opened.
    [[nodiscard]] virtual asio::awaitable<std::shared_ptr<Listener>> listen() = 0;
};

}  // namespace twn::shared::receiving
