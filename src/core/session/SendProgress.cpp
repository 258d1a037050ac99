/*
 * Renders a SendProgress by visiting its alternative. Connected and Ended embed the toString of
 * their state and result, so a single line shows the whole nested value.
 */
#include "core/session/SendProgress.hpp"

namespace twn::core::session {

namespace {

using namespace send_progress;

struct Describe {
    std::string operator()(const Connecting&) const { return "Connecting"; }
    std::string operator()(const Connected& v) const { return "Connected(state=" + toString(v.state) + ")"; }
    std::string operator()(const Waiting&) const { return "Waiting"; }
    std::string operator()(const Ended& v) const { return "Ended(result=" + toString(v.result) + ")"; }
};

}  // namespace

std::string toString(const SendProgress& progress) { return std::visit(Describe{}, progress); }

}  // namespace twn::core::session
