/*
 * Gives each published receiver state a text form by visiting its alternatives, and compares
 * Receiving states by offer value rather than by pointer identity.
 */
#include "core/receiver/ReceiverState.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::receiver {

namespace value_text = session::value_text;
namespace {

struct DescribeReceiverState {
    std::string operator()(const ReceiverState::AwaitingOffer&) const { return "AwaitingOffer"; }
    std::string operator()(const ReceiverState::Deciding& d) const {
        return "Deciding(offer=" + protocol::message::toString(d.offer) + ")";
    }
    std::string operator()(const ReceiverState::Receiving& r) const {
        return "Receiving(offer=" + protocol::message::toString(*r.offer) +
               ", itemsCommitted=" + value_text::of(std::int64_t{r.itemsCommitted}) +
               ", receivedBytes=" + value_text::of(r.receivedBytes) +
               ", paused=" + (r.paused ? toString(*r.paused) : std::string("null")) + ")";
    }
    std::string operator()(const ReceiverState::Ended& e) const { return "Ended(outcome=" + toString(e.outcome) + ")"; }
};

}  // namespace

namespace receiver_state {

bool operator==(const Receiving& a, const Receiving& b) {
    // Equal pointers, both null included, match without dereferencing. Otherwise both must be
    // non-null with equal offers; one null and one set never match.
    const bool sameOffer = a.offer == b.offer || (a.offer && b.offer && *a.offer == *b.offer);
    return sameOffer && a.itemsCommitted == b.itemsCommitted && a.receivedBytes == b.receivedBytes &&
           a.paused == b.paused;
}

}  // namespace receiver_state

std::string toString(const ReceiverState& state) {
    // The cast lets std::visit see the std::variant base of the derived ReceiverState.
    return std::visit(DescribeReceiverState{}, static_cast<const ReceiverState::variant&>(state));
}

}  // namespace twn::core::receiver
