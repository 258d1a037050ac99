#pragma once
// The outcome of reading one JSON document from a peer: the value, a polite refusal (only an
// offer can be declined), or a fatal breach of the protocol with the rule it broke.

#include "core/protocol/message/DeclineReason.hpp"

#include <string>
#include <variant>

namespace twn::core::protocol::message {

/// Well-formed and within the rules.
template <typename T>
struct Valid {
    T value;
    friend bool operator==(const Valid&, const Valid&) = default;
};
// Spelled out for clang before 17, which deduces no aggregate's arguments from its members.
template <typename T>
Valid(T) -> Valid<T>;

/// Well-formed, but this side declines it.
struct Declined {
    DeclineReason reason;
    friend bool operator==(const Declined&, const Declined&) = default;
};

/// Malformed or against a rule; `detail` names the rule.
struct Fatal {
    std::string detail;
    friend bool operator==(const Fatal&, const Fatal&) = default;
};

template <typename T>
using Parsed = std::variant<Valid<T>, Declined, Fatal>;

/// "Valid(value=...)", "Declined(reason=TooLarge)" or "Fatal(detail=...)"; needs a `toString` of T.
template <typename T>
[[nodiscard]] std::string toString(const Parsed<T>& parsed) {
    if (const auto* valid = std::get_if<Valid<T>>(&parsed)) {
        using message::toString;
        return "Valid(value=" + std::string(toString(valid->value)) + ")";
    }
    if (const auto* declined = std::get_if<Declined>(&parsed)) {
        return "Declined(reason=" + std::string(declined->reason.name()) + ")";
    }
    return "Fatal(detail=" + std::get<Fatal>(parsed).detail + ")";
}

}  // namespace twn::core::protocol::message
