#pragma once
// One open listening socket: its accepted connections come through `next`, which gives none once the
// listener has ended.

#include "core/channel/ConnectionSource.hpp"

#include <cstdint>

namespace twn::shared::receiving {

class Listener : public core::channel::ConnectionSource {
public:
    /// The local port the listener is bound to.
    [[nodiscard]] virtual std::int32_t port() const = 0;
    /// Stops listening. Never fails; any number of times.
    virtual void close() noexcept = 0;
};

}  // namespace twn::shared::receiving
