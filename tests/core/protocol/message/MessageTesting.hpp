#pragma once
// Small helpers for the message tests: bytes from text and readable failure output.

#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/protocol/message/NotificationPayload.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::protocol::message {

inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

inline void PrintTo(const ControlMessage& message, std::ostream* out) {
    *out << toString(message);
}
inline void PrintTo(const Hello& hello, std::ostream* out) {
    *out << toString(hello);
}
inline void PrintTo(const NotificationPayload& payload, std::ostream* out) {
    *out << toString(payload);
}

template <typename T>
void PrintTo(const Parsed<T>& parsed, std::ostream* out) {
    *out << toString(parsed);
}

}  // namespace twn::core::protocol::message
