#pragma once
// A NewOfferPolicy for tests: answers every offer with `answer`, after `gate` when one is set (as
// a question to the user waits), and counts what it was asked.

#include "core/admission/NewOfferPolicy.hpp"
#include "core/async/Signal.hpp"

#include <optional>
#include <vector>

namespace twn::test {

class FixedOfferPolicy : public core::admission::NewOfferPolicy {
public:
    asio::awaitable<std::optional<core::protocol::message::DeclineReason>> decline(
        core::channel::Peer, core::protocol::message::Hello, core::protocol::message::Offer offer) override {
        asked.push_back(offer);
        if (gate != nullptr) co_await gate->wait();
        co_return answer;
    }

    std::optional<core::protocol::message::DeclineReason> answer;
    /// When set, every answer waits for it (it must outlive the policy's calls).
    const core::async::Signal* gate = nullptr;
    std::vector<core::protocol::message::Offer> asked;
};

}  // namespace twn::test
