#pragma once
// Why a handshake ended without a channel: the closed set that the handshake reports, and the
// exception that carries one failure out of the Noise steps to the frame that reports it.

#include <exception>
#include <string>
#include <variant>

#include "core/protocol/DeviceId.hpp"

namespace twn::core::channel {

enum class HandshakeFailureKind { Security, Incompatible, ConnectionLost };

[[nodiscard]] std::string toString(HandshakeFailureKind kind);

namespace handshake_failure {

struct BadPreamble {};
struct NoCommonVersion {
    bool peerIsOlder = false;
};
struct Malformed {};
struct DecryptionFailed {};
struct DegenerateKey {};
struct IdentityMismatch {
    protocol::DeviceId actual;
};
struct SelfConnection {};
struct ConnectionLost {
    enum class Reason { Closed, Broken, TimedOut };
    Reason reason = Reason::Broken;
};

[[nodiscard]] std::string toString(ConnectionLost::Reason reason);

}  // namespace handshake_failure

using HandshakeFailure = std::variant<handshake_failure::BadPreamble, handshake_failure::NoCommonVersion,
                                      handshake_failure::Malformed, handshake_failure::DecryptionFailed,
                                      handshake_failure::DegenerateKey, handshake_failure::IdentityMismatch,
                                      handshake_failure::SelfConnection, handshake_failure::ConnectionLost>;

/// "BadPreamble", "NoCommonVersion(peerIsOlder=true)", "IdentityMismatch(actual=<id>)", ...
[[nodiscard]] std::string toString(const HandshakeFailure& failure);
[[nodiscard]] HandshakeFailureKind kindOf(const HandshakeFailure& failure);

/// Ends a handshake with one failure; the handshake frame turns it into its result and never lets it out.
class HandshakeAbort : public std::exception {
public:
    explicit HandshakeAbort(HandshakeFailure failure) : failure_(std::move(failure)) {}
    [[nodiscard]] const HandshakeFailure& failure() const noexcept { return failure_; }
    [[nodiscard]] const char* what() const noexcept override { return "handshake aborted"; }

private:
    HandshakeFailure failure_;
};

}  // namespace twn::core::channel
