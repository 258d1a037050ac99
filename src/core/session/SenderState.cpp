/*
 * Renders a SenderState by visiting its alternative with Describe. Sending shows its two byte
 * counts in decimal. Ended embeds the outcome's own text, for example
 * "Ended(outcome=Declined(reason=...))".
 */
#include "core/session/SenderState.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::session {

namespace {

using namespace sender_state;

struct Describe {
    std::string operator()(const Confirming&) const { return "Confirming"; }
    std::string operator()(const AwaitingAnswer&) const { return "AwaitingAnswer"; }
    std::string operator()(const Sending& v) const {
        // Example: "Sending(sentBytes=1024, totalBytes=4096)".
        return "Sending(sentBytes=" + value_text::of(v.sentBytes) + ", totalBytes=" + value_text::of(v.totalBytes) +
               ")";
    }
    std::string operator()(const AwaitingCompletion&) const { return "AwaitingCompletion"; }
    std::string operator()(const Ended& v) const { return "Ended(outcome=" + toString(v.outcome) + ")"; }
};

}  // namespace

std::string toString(const SenderState& state) { return std::visit(Describe{}, state); }

}  // namespace twn::core::session
