/*
 * Builds log text for inbound records: the state becomes its alternative's name, a Failed one with
 * its error code, and the whole record lists every field in declaration order, nested offer text
 * included.
 */
#include "core/admission/InboundRecord.hpp"

#include "core/protocol/message/TextForm.hpp"

namespace twn::core::admission {

std::string toString(const InboundRecord::State& state) {
    struct Describe {
        std::string operator()(const InboundRecord::InProgress&) const { return "InProgress"; }
        std::string operator()(const InboundRecord::Completed&) const { return "Completed"; }
        std::string operator()(const InboundRecord::Cancelled&) const { return "Cancelled"; }
        std::string operator()(const InboundRecord::Failed& failed) const {
            return "Failed(code=" + std::string(failed.code.name()) + ")";
        }
    };
    return std::visit(Describe{}, state);
}

std::string toString(const InboundRecord& record) {
    using protocol::message::textForm;
    // Dereferences the shared offer to reuse the offer's own toString; pausedSince goes through
    // textForm because it is an optional that has no value while neither pause flag is set.
    return "InboundRecord(sender=" + record.sender.hex() + ", offer=" + protocol::message::toString(*record.offer) +
           ", state=" + toString(record.state) + ", lastActivity=" + std::to_string(record.lastActivity) +
           ", heldBytes=" + std::to_string(record.heldBytes) +
           ", pausedHere=" + (record.pausedHere ? "true" : "false") +
           ", pausedBySender=" + (record.pausedBySender ? "true" : "false") +
           ", pausedSince=" + textForm(record.pausedSince) + ")";
}

}  // namespace twn::core::admission
