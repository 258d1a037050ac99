#pragma once
// One accepted connection as a listener hands it to the receiving side, with the peer's address as
// the listener reports it. Whoever takes one over owns its connection and closes it when done.

#include "core/channel/RawConnection.hpp"

#include <memory>
#include <string>
#include <utility>

namespace twn::core::channel {

class InboundConnection {
public:
    /// `remoteAddress` is the peer's numeric address, or "unknown" when the platform gives none.
    InboundConnection(std::shared_ptr<RawConnection> connection, std::string remoteAddress)
        : connection_(std::move(connection)), remoteAddress_(std::move(remoteAddress)) {}

    [[nodiscard]] const std::shared_ptr<RawConnection>& connection() const { return connection_; }
    [[nodiscard]] const std::string& remoteAddress() const { return remoteAddress_; }

private:
    std::shared_ptr<RawConnection> connection_;
    std::string remoteAddress_;
};

}  // namespace twn::core::channel
