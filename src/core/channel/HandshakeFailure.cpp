/*
 * Turns handshake failures into readable text and sorts each failure into one of three kinds. The
 * text functions switch over every enumerator and visit every variant alternative. kindOf tests
 * two alternatives and lets all others fall to Security.
 */
#include "core/channel/HandshakeFailure.hpp"

namespace twn::core::channel {

namespace {

// Inherits each lambda's call operator, so one object serves std::visit as a visitor with a lambda
// per alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas it is given.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string toString(HandshakeFailureKind kind) {
    switch (kind) {
        case HandshakeFailureKind::Security:
            return "Security";
        case HandshakeFailureKind::Incompatible:
            return "Incompatible";
        case HandshakeFailureKind::ConnectionLost:
            return "ConnectionLost";
    }
    // Reached only for a value outside the three named enumerators, such as one cast from an
    // integer.
    return "Unknown";
}

std::string handshake_failure::toString(ConnectionLost::Reason reason) {
    switch (reason) {
        case ConnectionLost::Reason::Closed:
            return "Closed";
        case ConnectionLost::Reason::Broken:
            return "Broken";
        case ConnectionLost::Reason::TimedOut:
            return "TimedOut";
    }
    return "Unknown";
}

std::string toString(const HandshakeFailure& failure) {
    using namespace handshake_failure;
    // Each HandshakeFailure alternative needs its own lambda here; a new alternative without one
    // stops this from compiling.
    return std::visit(
        Overloaded{
            [](const BadPreamble&) -> std::string { return "BadPreamble"; },
            [](const NoCommonVersion& f) -> std::string {
                return std::string("NoCommonVersion(peerIsOlder=") + (f.peerIsOlder ? "true" : "false") + ")";
            },
            [](const Malformed&) -> std::string { return "Malformed"; },
            [](const DecryptionFailed&) -> std::string { return "DecryptionFailed"; },
            [](const DegenerateKey&) -> std::string { return "DegenerateKey"; },
            [](const IdentityMismatch& f) -> std::string { return "IdentityMismatch(actual=" + f.actual.hex() + ")"; },
            [](const SelfConnection&) -> std::string { return "SelfConnection"; },
            [](const ConnectionLost& f) -> std::string {
                return "ConnectionLost(reason=" + handshake_failure::toString(f.reason) + ")";
            },
        },
        failure);
}

HandshakeFailureKind kindOf(const HandshakeFailure& failure) {
    if (std::holds_alternative<handshake_failure::NoCommonVersion>(failure)) return HandshakeFailureKind::Incompatible;
    if (std::holds_alternative<handshake_failure::ConnectionLost>(failure)) return HandshakeFailureKind::ConnectionLost;
    // BadPreamble, Malformed, DecryptionFailed, DegenerateKey, IdentityMismatch and SelfConnection
    // all land here, as would any alternative added later.
    return HandshakeFailureKind::Security;
}

}  // namespace twn::core::channel
