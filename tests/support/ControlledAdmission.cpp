/*
 * Records every decision as a Call and keeps it waiting on its one-shot answer until the test
 * answers or fails it. When the wait ends, it marks how the call ended.
 */
#include "ControlledAdmission.hpp"

#include "core/async/Cancellation.hpp"

#include <algorithm>
#include <exception>

namespace twn::test {

// Answers before returning, so the waiting decision can resume with this transfer. An answer given
// after an earlier one is dropped by the `(void)`.
std::shared_ptr<MemoryInboundTransfer> ControlledAdmission::accept(
    Call& call, std::vector<core::protocol::message::HeldItem> held) {
    call.transfer = std::make_shared<MemoryInboundTransfer>(call.offer);
    call.transfer->holdAlready(std::move(held));
    answer(call, core::admission::Decision::Accept{call.transfer});
    return call.transfer;
}

// Counts only the calls still marked Running.
std::size_t ControlledAdmission::running() const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [](const auto& call) { return call->ended == Ended::Running; }));
}

asio::awaitable<core::admission::Decision> ControlledAdmission::decide(core::channel::Peer,
                                                                       core::protocol::message::Hello,
                                                                       core::protocol::message::Offer offer) {
    const auto call = std::make_shared<Call>(std::move(offer));
    calls_.push_back(call);
    // With `acceptAll` set, the answer exists before the wait, so the wait returns at once.
    if (acceptAll) (void)accept(*call);
    std::optional<core::admission::Decision> decision;
    std::exception_ptr failure;
    try {
        decision = co_await call->answer.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure from the wait itself, such as cancellation, wins over one set by `fail`. `fail`
    // answers with Drop only to wake the wait, and the stored failure is then rethrown.
    if (!failure && call->failure) failure = call->failure;
    if (failure) {
        call->ended = core::async::isCancellation(failure) ? Ended::Cancelled : Ended::Failed;
        std::rethrow_exception(failure);
    }
    call->ended = Ended::Decided;
    co_return std::move(*decision);
}

asio::awaitable<void> ControlledAdmission::withdrawn(core::channel::Peer, core::protocol::message::Offer,
                                                     core::admission::InboundOutcome outcome) {
    withdrawals.push_back(std::move(outcome));
    co_return;
}

}  // namespace twn::test
