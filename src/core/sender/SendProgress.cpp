#include "core/sender/SendProgress.hpp"

namespace twn::core::sender {

// Inside the alternatives' own namespace, so their names need no prefix and nothing leaks into
// the sources compiled beside this one.
namespace send_progress {
namespace {

struct Describe {
    std::string operator()(const Connecting&) const { return "Connecting"; }
    std::string operator()(const Connected& v) const { return "Connected(state=" + toString(v.state) + ")"; }
    std::string operator()(const Waiting&) const { return "Waiting"; }
    std::string operator()(const Ended& v) const { return "Ended(result=" + toString(v.result) + ")"; }
};

}  // namespace
}  // namespace send_progress

std::string toString(const SendProgress& progress) {
    return std::visit(send_progress::Describe{}, progress);
}

}  // namespace twn::core::sender
