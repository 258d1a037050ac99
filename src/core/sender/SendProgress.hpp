#pragma once
// What a send is doing at this moment, published by the transfer sender as an observable value
// that starts as Connecting and ends, never to change again, as Ended.

#include "core/sender/SendResult.hpp"
#include "core/sender/SenderState.hpp"

#include <string>
#include <variant>

namespace twn::core::sender {

namespace send_progress {

/// Reaching the device: opening candidate connections and running the handshake.
struct Connecting {
    friend bool operator==(const Connecting&, const Connecting&) = default;
};
/// A conversation with the receiver runs, in `state`.
struct Connected {
    SenderState state;
    friend bool operator==(const Connected&, const Connected&) = default;
};
/// Between attempts, or held with no live connection.
struct Waiting {
    friend bool operator==(const Waiting&, const Waiting&) = default;
};
/// The send is over.
struct Ended {
    SendResult result;
    friend bool operator==(const Ended&, const Ended&) = default;
};

}  // namespace send_progress

using SendProgress =
    std::variant<send_progress::Connecting, send_progress::Connected, send_progress::Waiting, send_progress::Ended>;

/// "Connecting", "Connected(state=AwaitingAnswer)", "Waiting", "Ended(result=Completed)".
[[nodiscard]] std::string toString(const SendProgress& progress);

}  // namespace twn::core::sender
