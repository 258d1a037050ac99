#pragma once
// Small helpers for the message tests: bytes from text, sample values and readable failure output.

#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/protocol/message/NotificationPayload.hpp"

#include <cstdint>
#include <optional>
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

/// A well-formed prefix hash: 64 lower-case hex digits, letters and digits both.
inline const std::string HASH = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

/// An item of `kind` with nothing but its size.
inline OfferItem unnamed(ItemKind kind, std::int64_t size) {
    return OfferItem{kind, size, std::nullopt, std::nullopt, std::nullopt};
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
