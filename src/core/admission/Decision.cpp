/*
 * Turns a decision into short text by visiting it with one describer per alternative: Accept shows
 * the address of its transfer, Decline and Failed the name of their reason or code, Drop a fixed
 * word.
 */
#include "core/admission/Decision.hpp"

#include <sstream>

namespace twn::core::admission {
namespace {

struct DescribeDecision {
    std::string operator()(const Decision::Accept& a) const {
        std::ostringstream text;
        // The address identifies the transfer without reading it; a null transfer prints as a null
        // pointer.
        text << "Accept(transfer=" << static_cast<const void*>(a.transfer.get()) << ")";
        return text.str();
    }
    std::string operator()(const Decision::Decline& d) const {
        return "Decline(reason=" + std::string(d.reason.name()) + ")";
    }
    std::string operator()(const Decision::Failed& f) const {
        return "Failed(code=" + std::string(f.code.name()) + ")";
    }
    std::string operator()(const Decision::Drop&) const { return "Drop"; }
};

}  // namespace

std::string toString(const Decision& decision) {
    // The cast gives std::visit the std::variant base that it works on.
    return std::visit(DescribeDecision{}, static_cast<const Decision::variant&>(decision));
}

}  // namespace twn::core::admission
