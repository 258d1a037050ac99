/*
 * Turns a Room into the text its header shows, with one visitor overload per alternative and any
 * sizes in decimal.
 */
#include "core/admission/Room.hpp"

namespace twn::core::admission {
namespace {

struct DescribeRoom {
    std::string operator()(const Room::Enough&) const { return "Enough"; }
    std::string operator()(const Room::TooLittle& r) const {
        return "TooLittle(needed=" + std::to_string(r.needed) + ", free=" + std::to_string(r.free) + ")";
    }
    std::string operator()(const Room::Unwritable& r) const {
        return "Unwritable(cause=" + std::string(toString(r.cause)) + ")";
    }
};

}  // namespace

std::string toString(const Room& room) {
    // Visits through the std::variant base, the type std::visit is defined on.
    return std::visit(DescribeRoom{}, static_cast<const Room::variant&>(room));
}

}  // namespace twn::core::admission
