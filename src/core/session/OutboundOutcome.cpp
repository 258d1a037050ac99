/*
 * Renders an OutboundOutcome by visiting its alternative with Describe. Each alternative shows as
 * its name, followed by its fields in parentheses. Flags and numbers go through value_text;
 * reasons and codes go through their name().
 */
#include "core/session/OutboundOutcome.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::session {

namespace {

using namespace outbound_outcome;

struct Describe {
    std::string operator()(const Completed&) const { return "Completed"; }
    std::string operator()(const Declined& v) const { return "Declined(reason=" + std::string(v.reason.name()) + ")"; }
    std::string operator()(const Cancelled& v) const { return "Cancelled(byPeer=" + value_text::of(v.byPeer) + ")"; }
    std::string operator()(const Failed& v) const {
        return "Failed(code=" + std::string(v.code.name()) + ", byPeer=" + value_text::of(v.byPeer) + ")";
    }
    std::string operator()(const NotSupported&) const { return "NotSupported"; }
    // progress is printed by value_text::of, which prints "null" for an empty optional.
    std::string operator()(const ConnectionLost& v) const {
        return "ConnectionLost(progress=" + value_text::of(v.progress) + ")";
    }
};

}  // namespace

std::string toString(const OutboundOutcome& outcome) { return std::visit(Describe{}, outcome); }

}  // namespace twn::core::session
