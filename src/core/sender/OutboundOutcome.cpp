#include "core/sender/OutboundOutcome.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::sender {

namespace value_text = session::value_text;

// Inside the alternatives' own namespace, so their names need no prefix and nothing leaks into
// the sources compiled beside this one.
namespace outbound_outcome {
namespace {

struct Describe {
    std::string operator()(const Completed&) const { return "Completed"; }
    std::string operator()(const Declined& v) const { return "Declined(reason=" + std::string(v.reason.name()) + ")"; }
    std::string operator()(const Cancelled& v) const { return "Cancelled(byPeer=" + value_text::of(v.byPeer) + ")"; }
    std::string operator()(const Failed& v) const {
        return "Failed(code=" + std::string(v.code.name()) + ", byPeer=" + value_text::of(v.byPeer) + ")";
    }
    std::string operator()(const NotSupported&) const { return "NotSupported"; }
    std::string operator()(const ConnectionLost& v) const {
        return "ConnectionLost(progress=" + value_text::of(v.progress) + ")";
    }
};

}  // namespace
}  // namespace outbound_outcome

std::string toString(const OutboundOutcome& outcome) {
    return std::visit(outbound_outcome::Describe{}, outcome);
}

}  // namespace twn::core::sender
