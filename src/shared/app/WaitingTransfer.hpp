#pragma once
// One incoming transfer that waits for its sender: it holds data here or is paused, and has no live
// connection. Immutable: a change gives a new object. The actions return at once from any thread
// and never fail.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/session/Paused.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace twn::shared::app {

class WaitingTransfer {
public:
    /// true: hold the transfer here; false: release this side's hold.
    using Hold = std::function<void(bool)>;
    using Stop = std::function<void()>;

    /// `id` is "in:<sender>:<transfer id>", the id of its row while it runs. `since` is the time of
    /// the transfer's last activity in milliseconds since 1970; `paused` none while neither side holds it.
    WaitingTransfer(std::string id, core::protocol::DeviceId sender, std::string deviceName,
                    core::protocol::message::Offer offer, std::int64_t heldBytes, std::int64_t totalBytes,
                    std::int64_t since, std::optional<core::session::Paused> paused, Hold hold, Stop stop);

    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] const core::protocol::DeviceId& sender() const { return sender_; }
    [[nodiscard]] const std::string& deviceName() const { return deviceName_; }
    [[nodiscard]] const core::protocol::message::Offer& offer() const { return offer_; }
    [[nodiscard]] std::int64_t heldBytes() const { return heldBytes_; }
    [[nodiscard]] std::int64_t totalBytes() const { return totalBytes_; }
    [[nodiscard]] std::int64_t since() const { return since_; }
    [[nodiscard]] const std::optional<core::session::Paused>& paused() const { return paused_; }

    void pause() const { hold_(true); }
    void resume() const { hold_(false); }
    void cancel() const { stop_(); }

private:
    std::string id_;
    core::protocol::DeviceId sender_;
    std::string deviceName_;
    core::protocol::message::Offer offer_;
    std::int64_t heldBytes_;
    std::int64_t totalBytes_;
    std::int64_t since_;
    std::optional<core::session::Paused> paused_;
    Hold hold_;
    Stop stop_;
};

}  // namespace twn::shared::app
