#pragma once
// One transfer that runs now, in either direction, as the user interface shows it: who, what, how
// far, and the user's pause, resume and cancel. Immutable: a change gives a new object. The actions
// return at once from any thread and never fail.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace twn::shared::app {

namespace active_status {

/// An outgoing transfer looks for the device and opens a connection.
struct Connecting {
    friend bool operator==(const Connecting&, const Connecting&) = default;
};
/// An outgoing transfer waits between attempts.
struct Waiting {
    friend bool operator==(const Waiting&, const Waiting&) = default;
};
/// An outgoing transfer waits for the user's send confirmation.
struct Confirming {
    friend bool operator==(const Confirming&, const Confirming&) = default;
};
/// An outgoing transfer waits for the receiver to accept or decline.
struct AwaitingAnswer {
    friend bool operator==(const AwaitingAnswer&, const AwaitingAnswer&) = default;
};
/// Data moves: `bytes` of `total`.
struct Moving {
    std::int64_t bytes = 0;
    std::int64_t total = 0;
    friend bool operator==(const Moving&, const Moving&) = default;
};
/// Every item is written; an outgoing transfer waits for the receiver's completion.
struct Finishing {
    friend bool operator==(const Finishing&, const Finishing&) = default;
};
/// Held by this side, by the peer, or both, with `bytes` of `total` moved so far.
struct Paused {
    bool byMe = false;
    bool byPeer = false;
    std::int64_t bytes = 0;
    std::int64_t total = 0;
    friend bool operator==(const Paused&, const Paused&) = default;
};

}  // namespace active_status

class ActiveTransfer {
public:
    using Status = std::variant<active_status::Connecting, active_status::Waiting, active_status::Confirming,
                                active_status::AwaitingAnswer, active_status::Moving, active_status::Finishing,
                                active_status::Paused>;
    /// true: hold the transfer here; false: release this side's hold.
    using Hold = std::function<void(bool)>;
    using Stop = std::function<void()>;

    /// `id` is "in:<sender>:<transfer id>" for an incoming transfer, "out:<transfer id>" for an
    /// outgoing one. `deviceName` may be empty.
    /// `awaitingConfirmation`: a send waits for the user's send confirmation, held or not.
    /// `sender`: the device that sends an incoming transfer.
    ActiveTransfer(std::string id, bool incoming, std::string deviceName, core::protocol::message::Offer offer,
                   Status status, Hold hold, Stop stop, bool awaitingConfirmation = false,
                   std::optional<core::protocol::DeviceId> sender = std::nullopt);

    /// The same transfer with other actions.
    [[nodiscard]] ActiveTransfer withActions(Hold hold, Stop stop) const;

    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] bool incoming() const { return incoming_; }
    /// The device that sends an incoming transfer; none for an outgoing one.
    [[nodiscard]] const std::optional<core::protocol::DeviceId>& sender() const { return sender_; }
    [[nodiscard]] const std::string& deviceName() const { return deviceName_; }
    [[nodiscard]] const core::protocol::message::Offer& offer() const { return offer_; }
    [[nodiscard]] const Status& status() const { return status_; }
    /// True while a send waits for the user's send confirmation, even when a hold shows it as
    /// Paused: a question that is still wanted must not be taken for a stale one.
    [[nodiscard]] bool awaitingConfirmation() const { return awaitingConfirmation_; }

    void pause() const { hold_(true); }
    void resume() const { hold_(false); }
    void cancel() const { stop_(); }

private:
    std::string id_;
    bool incoming_;
    std::string deviceName_;
    core::protocol::message::Offer offer_;
    Status status_;
    Hold hold_;
    Stop stop_;
    bool awaitingConfirmation_;
    std::optional<core::protocol::DeviceId> sender_;
};

/// "Connecting", "Waiting", "Confirming", "AwaitingAnswer", "Moving(bytes=5, total=9)", "Finishing",
/// "Paused(byMe=true, byPeer=false, bytes=5, total=9)".
[[nodiscard]] std::string toString(const ActiveTransfer::Status& status);

}  // namespace twn::shared::app
