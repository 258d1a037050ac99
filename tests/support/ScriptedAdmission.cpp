/*
 * Runs the scripted decision: `decide` stores the hello and offer it was given, waits on the
 * test's `answer` and sets `decideEnded` by how that wait ended, while `withdrawn` only records
 * each outcome.
 */
#include "ScriptedAdmission.hpp"

#include "core/async/Cancellation.hpp"
#include "core/async/Uncancellable.hpp"

#include <asio/this_coro.hpp>

namespace twn::test {

namespace {

// Wraps the wait on `answer` in a coroutine of its own, handed to `uncancellable` as one
// awaitable.
asio::awaitable<core::admission::Decision> waitFor(core::async::OneShot<core::admission::Decision>& answer) {
    co_return co_await answer.wait();
}

}  // namespace

asio::awaitable<core::admission::Decision> ScriptedAdmission::decide(core::channel::Peer,
                                                                     core::protocol::message::Hello hello,
                                                                     core::protocol::message::Offer offer) {
    offered = std::move(offer);
    peerHello = std::move(hello);
    decideEnded = Ended::Running;
    std::optional<core::admission::Decision> decision;
    std::exception_ptr failure;
    // The failure is caught rather than left to escape so that `decideEnded` can be set before it
    // is rethrown.
    try {
        if (ignoresCancel_) {
            // A cancel seen by no later step: the decision finishes and is returned.
            co_await asio::this_coro::throw_if_cancelled(false);
            decision = co_await core::async::uncancellable(waitFor(answer));
        } else {
            decision = co_await answer.wait();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A cancellation reaching the wait counts as Cancelled; any other exception counts as
        // Failed.
        decideEnded = core::async::isCancellation(failure) ? Ended::Cancelled : Ended::Failed;
        std::rethrow_exception(failure);
    }
    // `failure_` is checked only after `answer` has completed, so the completed decision is
    // dropped and the failure set by `failWith` is thrown instead.
    if (failure_) {
        decideEnded = Ended::Failed;
        std::rethrow_exception(failure_);
    }
    decideEnded = Ended::Decided;
    co_return std::move(*decision);
}

asio::awaitable<void> ScriptedAdmission::withdrawn(core::channel::Peer, core::protocol::message::Offer,
                                                   core::admission::InboundOutcome outcome) {
    withdrawals.push_back(std::move(outcome));
    co_return;
}

}  // namespace twn::test
