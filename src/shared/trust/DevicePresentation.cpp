#include "shared/trust/DevicePresentation.hpp"

namespace twn::shared::trust {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string toString(const DevicePresentation& presentation) {
    return "DevicePresentation(name=" + presentation.name + ", shortFingerprint=" + presentation.shortFingerprint +
           ", isKnown=" + flag(presentation.isKnown) + ", isVerified=" + flag(presentation.isVerified) +
           ", nameUsedByAnotherDevice=" + flag(presentation.nameUsedByAnotherDevice) +
           ", needsSendConfirmation=" + flag(presentation.needsSendConfirmation) + ")";
}

}  // namespace twn::shared::trust
