#pragma once
// An Admission for tests that run many sessions at once: every decision waits for its own answer,
// which the test gives call by call (or all at once with `acceptAll`), and each call remembers how
// it ended. Accepts go into fresh MemoryInboundTransfers.

#include "MemoryInboundTransfer.hpp"
#include "core/admission/Admission.hpp"
#include "core/async/OneShot.hpp"

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace twn::test {

class ControlledAdmission final : public core::admission::Admission {
public:
    enum class Ended { Running, Decided, Cancelled, Failed };

    struct Call {
        explicit Call(core::protocol::message::Offer o) : offer(std::move(o)) {}
        core::protocol::message::Offer offer;
        core::async::OneShot<core::admission::Decision> answer;
        Ended ended = Ended::Running;
        /// The transfer an `accept` handed out.
        std::shared_ptr<MemoryInboundTransfer> transfer;
        /// Thrown by the decision once answered (see `fail`).
        std::exception_ptr failure;
    };

    /// When set, each decision is answered at once with an Accept.
    bool acceptAll = false;

    /// Answers `call` with an Accept into a fresh transfer (with `held` already held) and returns it.
    std::shared_ptr<MemoryInboundTransfer> accept(Call& call, std::vector<core::protocol::message::HeldItem> held = {});
    /// Answers `call` with `decision`.
    static void answer(Call& call, core::admission::Decision decision) {
        (void)call.answer.complete(std::move(decision));
    }
    /// Makes the decision of `call` fail with `failure`.
    static void fail(Call& call, std::exception_ptr failure) {
        call.failure = std::move(failure);
        answer(call, core::admission::Decision::Drop{});
    }

    [[nodiscard]] std::size_t count() const { return calls_.size(); }
    [[nodiscard]] Call& call(std::size_t index) { return *calls_.at(index); }
    [[nodiscard]] Call& last() { return *calls_.back(); }
    /// Calls still waiting for their answer.
    [[nodiscard]] std::size_t running() const;

    asio::awaitable<core::admission::Decision> decide(core::channel::Peer peer,
                                                      core::protocol::message::Hello peerHello,
                                                      core::protocol::message::Offer offer) override;
    asio::awaitable<void> withdrawn(core::channel::Peer peer, core::protocol::message::Offer offer,
                                    core::admission::InboundOutcome outcome) override;

    std::vector<core::admission::InboundOutcome> withdrawals;

private:
    std::vector<std::shared_ptr<Call>> calls_;
};

}  // namespace twn::test
