/*
 * Renders a SendResult as text by visiting it with one overload per alternative. Each overload
 * gives the alternative's name and, for alternatives with fields, each field as name=value in
 * parentheses.
 */
#include "core/sender/SendResult.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::sender {

namespace value_text = session::value_text;

// Inside the alternatives' own namespace, so their names need no prefix and nothing leaks into
// the sources compiled beside this one.
namespace send_result {
namespace {

struct Describe {
    std::string operator()(const Completed&) const { return "Completed"; }
    std::string operator()(const Declined& v) const { return "Declined(reason=" + std::string(v.reason.name()) + ")"; }
    std::string operator()(const Cancelled& v) const { return "Cancelled(byPeer=" + value_text::of(v.byPeer) + ")"; }
    std::string operator()(const NotSupported&) const { return "NotSupported"; }
    std::string operator()(const Incompatible& v) const {
        return "Incompatible(peerIsOlder=" + value_text::of(v.peerIsOlder) + ")";
    }
    std::string operator()(const CouldNotVerify&) const { return "CouldNotVerify"; }
    std::string operator()(const CouldNotReach&) const { return "CouldNotReach"; }
    std::string operator()(const Interrupted&) const { return "Interrupted"; }
    std::string operator()(const MayHaveBeenDelivered&) const { return "MayHaveBeenDelivered"; }
    // Booleans go through value_text::of and codes through their name(). A received Internal error
    // therefore reads as Failed(code=Internal, byPeer=true).
    std::string operator()(const Failed& v) const {
        return "Failed(code=" + std::string(v.code.name()) + ", byPeer=" + value_text::of(v.byPeer) + ")";
    }
};

}  // namespace
}  // namespace send_result

// std::visit needs an overload for every alternative, so a new alternative in SendResult will not
// compile until Describe handles it.
std::string toString(const SendResult& result) {
    return std::visit(send_result::Describe{}, result);
}

}  // namespace twn::core::sender
