/*
 * Formats a DevicePresentation as one line that names each of its six fields with its value,
 * inserting the two strings as they are and rendering the four flags through value_text::of.
 */
#include "shared/trust/DevicePresentation.hpp"

#include "core/session/ValueText.hpp"

namespace twn::shared::trust {
namespace {

using core::session::value_text::of;

}  // namespace

std::string toString(const DevicePresentation& presentation) {
    return "DevicePresentation(name=" + presentation.name + ", shortFingerprint=" + presentation.shortFingerprint +
           ", isKnown=" + of(presentation.isKnown) + ", isVerified=" + of(presentation.isVerified) +
           ", nameUsedByAnotherDevice=" + of(presentation.nameUsedByAnotherDevice) +
           ", needsSendConfirmation=" + of(presentation.needsSendConfirmation) + ")";
}

}  // namespace twn::shared::trust
