#pragma once
// An admission's answer to one offer: take it into a transfer, decline it, refuse it with an error,
// or drop it without a word.

#include "core/admission/InboundTransfer.hpp"
#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/ErrorCode.hpp"

#include <memory>
#include <string>
#include <variant>

namespace twn::core::admission {

namespace decision {
/// Receive the items into `transfer`. Two Accepts are equal only when they hold the same transfer.
struct Accept {
    std::shared_ptr<InboundTransfer> transfer;
    friend bool operator==(const Accept&, const Accept&) = default;
};
/// Answer Decline(reason).
struct Decline {
    protocol::message::DeclineReason reason;
    friend bool operator==(const Decline&, const Decline&) = default;
};
/// Answer Error(code) without detail.
struct Failed {
    protocol::message::ErrorCode code;
    friend bool operator==(const Failed&, const Failed&) = default;
};
/// Send nothing; the connection is closed.
struct Drop {
    friend bool operator==(const Drop&, const Drop&) = default;
};
}  // namespace decision

class Decision : public std::variant<decision::Accept, decision::Decline, decision::Failed, decision::Drop> {
public:
    using Accept = decision::Accept;
    using Decline = decision::Decline;
    using Failed = decision::Failed;
    using Drop = decision::Drop;

    using variant::variant;
};

/// "Accept(transfer=...)", "Decline(reason=Busy)", "Failed(code=Storage)", "Drop".
[[nodiscard]] std::string toString(const Decision& decision);

}  // namespace twn::core::admission
