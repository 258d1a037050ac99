#pragma once
// What one read of a secure channel yields: a record, or the end of the channel's input.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace twn::core::channel {

namespace incoming {

/// A control record: the JSON of one control message.
struct Control {
    std::vector<std::uint8_t> plaintext;
};
/// A data record's plaintext, 1 byte up to this side's record limit.
struct Data {
    std::vector<std::uint8_t> bytes;
};
/// An empty keep-alive record.
struct Ping {};
/// The peer ended its output exactly between two records; the channel stays open.
struct EndOfStream {};
/// The channel is lost and has been closed.
struct ConnectionLost {
    enum class Reason { Broken, BadHeader, FailedToOpen, RecordLimit };
    Reason reason = Reason::Broken;
};

[[nodiscard]] std::string toString(ConnectionLost::Reason reason);

}  // namespace incoming

using Incoming =
    std::variant<incoming::Control, incoming::Data, incoming::Ping, incoming::EndOfStream, incoming::ConnectionLost>;

/// "Control(plaintext=N bytes)", "Data(bytes=N bytes)", "Ping", "EndOfStream", "ConnectionLost(reason=Broken)".
[[nodiscard]] std::string toString(const Incoming& incoming);

/// EndOfStream or ConnectionLost: no frame follows this one.
[[nodiscard]] bool endsInput(const Incoming& frame);

}  // namespace twn::core::channel
