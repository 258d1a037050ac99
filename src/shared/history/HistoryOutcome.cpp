/*
 * Turns outcomes into the names the history stores and back, by position in one table.
 */
#include "shared/history/HistoryOutcome.hpp"

namespace twn::shared::history {
namespace {

// The order must match the Value enum, because name() indexes this table by the value.
constexpr std::array<std::string_view, 7> NAMES{"Completed", "Declined",    "Cancelled", "Interrupted",
                                                "Paused",    "Unconfirmed", "Failed"};

}  // namespace

std::optional<HistoryOutcome> HistoryOutcome::fromName(std::string_view name) noexcept {
    for (const HistoryOutcome outcome : entries()) {
        if (outcome.name() == name) return outcome;
    }
    return std::nullopt;
}

std::string_view HistoryOutcome::name() const noexcept {
    return NAMES[value_];
}

}  // namespace twn::shared::history
