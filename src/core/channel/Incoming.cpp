/*
 * Gives text for what one channel read yields, and the test that says no frame follows.
 */
#include "core/channel/Incoming.hpp"

namespace twn::core::channel {

std::string incoming::toString(ConnectionLost::Reason reason) {
    switch (reason) {
        case ConnectionLost::Reason::Broken:
            return "Broken";
        case ConnectionLost::Reason::BadHeader:
            return "BadHeader";
        case ConnectionLost::Reason::FailedToOpen:
            return "FailedToOpen";
        case ConnectionLost::Reason::RecordLimit:
            return "RecordLimit";
    }
    // Reached only for a value outside the four named reasons.
    return "Unknown";
}

std::string toString(const Incoming& value) {
    using namespace incoming;
    if (const auto* control = std::get_if<Control>(&value)) {
        return "Control(plaintext=" + std::to_string(control->plaintext.size()) + " bytes)";
    }
    if (const auto* data = std::get_if<Data>(&value)) {
        return "Data(bytes=" + std::to_string(data->bytes.size()) + " bytes)";
    }
    if (std::holds_alternative<Ping>(value)) return "Ping";
    if (std::holds_alternative<EndOfStream>(value)) return "EndOfStream";
    // Every other alternative has returned above, so only ConnectionLost is left for std::get.
    return "ConnectionLost(reason=" + incoming::toString(std::get<incoming::ConnectionLost>(value).reason) + ")";
}

bool endsInput(const Incoming& frame) {
    // Control, Data and Ping return false, so a caller keeps reading after them.
    return std::holds_alternative<incoming::EndOfStream>(frame) ||
           std::holds_alternative<incoming::ConnectionLost>(frame);
}

}  // namespace twn::core::channel
