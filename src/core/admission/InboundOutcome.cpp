/*
 * Renders an InboundOutcome as short text for logs: a visitor gives each alternative its name,
 * with the decline reason, error code and byPeer flag in parentheses where the alternative carries
 * them.
 */
#include "core/admission/InboundOutcome.hpp"

namespace twn::core::admission {
namespace {

std::string text(bool value) {
    return value ? "true" : "false";
}

struct DescribeInbound {
    std::string operator()(const InboundOutcome::NotATransfer&) const { return "NotATransfer"; }
    std::string operator()(const InboundOutcome::Declined& d) const {
        return "Declined(reason=" + std::string(d.reason.name()) + ")";
    }
    std::string operator()(const InboundOutcome::Withdrawn&) const { return "Withdrawn"; }
    std::string operator()(const InboundOutcome::Completed&) const { return "Completed"; }
    std::string operator()(const InboundOutcome::Cancelled& c) const {
        return "Cancelled(byPeer=" + text(c.byPeer) + ")";
    }
    std::string operator()(const InboundOutcome::Failed& f) const {
        return "Failed(code=" + std::string(f.code.name()) + ", byPeer=" + text(f.byPeer) + ")";
    }
    std::string operator()(const InboundOutcome::ConnectionLost&) const { return "ConnectionLost"; }
};

}  // namespace

std::string toString(const InboundOutcome& outcome) {
    // Visits the outcome as its std::variant base, so each alternative reaches its own operator of
    // DescribeInbound.
    return std::visit(DescribeInbound{}, static_cast<const InboundOutcome::variant&>(outcome));
}

}  // namespace twn::core::admission
