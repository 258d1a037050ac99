#pragma once
// How the receiving side asks the user about an incoming offer.

#include "core/admission/PromptRequest.hpp"

#include <asio/awaitable.hpp>

namespace twn::core::admission {

class Prompter {
public:
    Prompter() = default;
    Prompter(const Prompter&) = delete;
    Prompter& operator=(const Prompter&) = delete;
    virtual ~Prompter() = default;

    /// Puts the question and waits for the answer: true for accept, false for decline. No time limit
    /// of its own; it ends early only by cancellation of the asking task.
    [[nodiscard]] virtual asio::awaitable<bool> ask(PromptRequest request) = 0;
};

}  // namespace twn::core::admission
