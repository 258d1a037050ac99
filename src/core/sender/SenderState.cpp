#include "core/sender/SenderState.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::sender {

namespace value_text = session::value_text;

// Inside the alternatives' own namespace, so their names need no prefix and nothing leaks into
// the sources compiled beside this one.
namespace sender_state {
namespace {

struct Describe {
    std::string operator()(const Confirming&) const { return "Confirming"; }
    std::string operator()(const AwaitingAnswer&) const { return "AwaitingAnswer"; }
    std::string operator()(const Sending& v) const {
        return "Sending(sentBytes=" + value_text::of(v.sentBytes) + ", totalBytes=" + value_text::of(v.totalBytes) +
               ")";
    }
    std::string operator()(const AwaitingCompletion&) const { return "AwaitingCompletion"; }
    std::string operator()(const Ended& v) const { return "Ended(outcome=" + toString(v.outcome) + ")"; }
};

}  // namespace
}  // namespace sender_state

std::string toString(const SenderState& state) {
    return std::visit(sender_state::Describe{}, state);
}

}  // namespace twn::core::sender
