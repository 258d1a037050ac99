#pragma once
// Why a conversation ends in error, with the lower-case word that names it in an Error message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace twn::core::protocol::message {

class ErrorCode {
public:
    enum Value : std::uint8_t { InvalidMessage, SourceChanged, Storage, Internal };

    constexpr ErrorCode(Value value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }   // NOLINT(google-explicit-constructor)

    [[nodiscard]] static constexpr std::array<ErrorCode, 4> entries() noexcept {
        return {InvalidMessage, SourceChanged, Storage, Internal};
    }
    /// The entry whose wire word is exactly `word`; `Internal` for a word this side does not know,
    /// so that a newer peer's code never makes its Error unreadable.
    [[nodiscard]] static ErrorCode fromWire(std::string_view word) noexcept;

    [[nodiscard]] std::string_view wire() const noexcept;
    [[nodiscard]] std::string_view name() const noexcept;
    [[nodiscard]] constexpr int ordinal() const noexcept { return value_; }

private:
    Value value_;
};

[[nodiscard]] inline std::string_view toString(ErrorCode code) noexcept { return code.name(); }

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::ErrorCode> {
    std::size_t operator()(twn::core::protocol::message::ErrorCode code) const noexcept {
        return static_cast<std::size_t>(code.ordinal());
    }
};
