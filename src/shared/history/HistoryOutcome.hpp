#pragma once
// How a transfer in the history ended, with the constant name that the history document stores.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace twn::shared::history {

class HistoryOutcome {
public:
    enum Value : std::uint8_t { Completed, Declined, Cancelled, Interrupted, Paused, Unconfirmed, Failed };

    constexpr HistoryOutcome(Value value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }       // NOLINT(google-explicit-constructor)

    [[nodiscard]] static constexpr std::array<HistoryOutcome, 7> entries() noexcept {
        return {Completed, Declined, Cancelled, Interrupted, Paused, Unconfirmed, Failed};
    }
    /// The entry whose constant name is exactly `name`; none for any other text.
    [[nodiscard]] static std::optional<HistoryOutcome> fromName(std::string_view name) noexcept;
    /// True exactly for Interrupted and Paused: the transfer may still go on.
    [[nodiscard]] static constexpr bool isUnfinished(HistoryOutcome outcome) noexcept {
        return outcome == Interrupted || outcome == Paused;
    }

    [[nodiscard]] std::string_view name() const noexcept;

private:
    Value value_;
};

[[nodiscard]] inline std::string_view toString(HistoryOutcome outcome) noexcept {
    return outcome.name();
}

}  // namespace twn::shared::history
