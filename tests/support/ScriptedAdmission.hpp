#pragma once
// An Admission for tests of the receiving side: its decision is whatever the test completes
// `answer` with (or a failure), it records how `decide` ended and every `withdrawn`, and it can be
// made to finish its decision even after a cancel, as a decision caught between its last step and
// the cancel does.

#include "core/admission/Admission.hpp"
#include "core/async/OneShot.hpp"

#include <exception>
#include <optional>
#include <vector>

namespace twn::test {

class ScriptedAdmission : public core::admission::Admission {
public:
    enum class Ended { NotCalled, Running, Decided, Cancelled, Failed };

    /// Answers every decision at once with `decision`.
    void answerNow(core::admission::Decision decision) { (void)answer.complete(std::move(decision)); }
    /// The decision fails with `failure` once `answer` is completed.
    void failWith(std::exception_ptr failure) { failure_ = std::move(failure); }
    /// The decision waits for `answer` out of reach of a cancel.
    void ignoreCancel() { ignoresCancel_ = true; }

    asio::awaitable<core::admission::Decision> decide(core::channel::Peer peer,
                                                      core::protocol::message::Hello peerHello,
                                                      core::protocol::message::Offer offer) override;
    asio::awaitable<void> withdrawn(core::channel::Peer peer, core::protocol::message::Offer offer,
                                    core::admission::InboundOutcome outcome) override;

    core::async::OneShot<core::admission::Decision> answer;
    Ended decideEnded = Ended::NotCalled;
    std::optional<core::protocol::message::Offer> offered;
    std::optional<core::protocol::message::Hello> peerHello;
    std::vector<core::admission::InboundOutcome> withdrawals;

private:
    std::exception_ptr failure_;
    bool ignoresCancel_ = false;
};

}  // namespace twn::test
