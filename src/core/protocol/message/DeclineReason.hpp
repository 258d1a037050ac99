#pragma once
// Why a receiver declines an offer, with the lower-case word that names it in a Decline message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace twn::core::protocol::message {

class DeclineReason {
public:
    enum Value : std::uint8_t { Rejected, Cancelled, Busy, NotAllowed, Unsupported, TooLarge };

    constexpr DeclineReason(Value value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }       // NOLINT(google-explicit-constructor)

    [[nodiscard]] static constexpr std::array<DeclineReason, 6> entries() noexcept {
        return {Rejected, Cancelled, Busy, NotAllowed, Unsupported, TooLarge};
    }
    /// The entry whose wire word is exactly `word`; `Rejected` for a word this side does not know,
    /// so that a newer peer's reason never makes its Decline unreadable.
    [[nodiscard]] static DeclineReason fromWire(std::string_view word) noexcept;

    [[nodiscard]] std::string_view wire() const noexcept;
    [[nodiscard]] std::string_view name() const noexcept;
    [[nodiscard]] constexpr int ordinal() const noexcept { return value_; }

private:
    Value value_;
};

[[nodiscard]] inline std::string_view toString(DeclineReason reason) noexcept { return reason.name(); }

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::DeclineReason> {
    std::size_t operator()(twn::core::protocol::message::DeclineReason reason) const noexcept {
        return static_cast<std::size_t>(reason.ordinal());
    }
};
