#pragma once
// One open question about an incoming offer, as the user interface sees it: the request to show and
// the two answers. The first answer counts; later ones, and answers to a question already
// withdrawn, change nothing. Equality is identity: two questions about equal offers are two questions.

#include "core/admission/PromptRequest.hpp"
#include "core/async/OneShot.hpp"

#include <cstdint>

namespace twn::shared::app {

class PendingPrompts;

class PendingPrompt {
public:
    PendingPrompt(const PendingPrompt&) = delete;
    PendingPrompt& operator=(const PendingPrompt&) = delete;

    [[nodiscard]] const core::admission::PromptRequest& request() const { return request_; }
    /// Unique among the questions of one engine, never reused: an answer given by it reaches this
    /// question or none.
    [[nodiscard]] std::uint64_t id() const { return id_; }
    /// Answers yes. Any thread.
    void accept() { answer_.complete(true); }
    /// Answers no. Any thread.
    void decline() { answer_.complete(false); }

private:
    friend class PendingPrompts;
    PendingPrompt(std::uint64_t id, core::admission::PromptRequest request) : id_(id), request_(std::move(request)) {}

    const std::uint64_t id_;
    const core::admission::PromptRequest request_;
    core::async::OneShot<bool> answer_;
};

}  // namespace twn::shared::app
