#pragma once
// How the core asks the user whether to send to a device not yet confirmed for sending. Asked once
// the peer has proven who it is and before anything is offered; the user interface answers from
// any thread. The core waits without a time limit, but its wait is cancellable: a send that is
// cancelled ends at once while the question stays open, and the interface still answers it exactly
// once later (an answer nobody waits for is dropped). An implementation therefore keeps its answer
// in something the interface owns, such as a shared OneShot, and awaits that.

#include "shared/trust/DevicePresentation.hpp"

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class SendConfirmer {
public:
    SendConfirmer() = default;
    SendConfirmer(const SendConfirmer&) = delete;
    SendConfirmer& operator=(const SendConfirmer&) = delete;
    virtual ~SendConfirmer() = default;

    /// True when the user agrees to send to `device` (whose `needsSendConfirmation` is true).
    [[nodiscard]] virtual asio::awaitable<bool> confirm(trust::DevicePresentation device) = 0;
};

}  // namespace twn::shared::app
