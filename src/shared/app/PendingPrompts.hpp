#pragma once
// The engine's way of asking the user about incoming offers: each question waits in the observable
// list `pending`, oldest first, until the user interface answers it; the list holds only questions
// that somebody still waits for.

#include "core/admission/Prompter.hpp"
#include "core/async/Observable.hpp"
#include "shared/app/PendingPrompt.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class PendingPrompts final : public core::admission::Prompter {
public:
    using List = std::vector<std::shared_ptr<PendingPrompt>>;

    PendingPrompts() = default;

    /// The open questions in the order asked; replaced as a whole at every change.
    [[nodiscard]] const core::async::Observable<List>& pending() const { return pending_; }

    /// Lists the question and waits, without a time limit, for its first answer. However the wait
    /// ends, the question has left `pending` by then; cancelling the asking task withdraws it.
    [[nodiscard]] asio::awaitable<bool> ask(core::admission::PromptRequest request) override;

private:
    core::async::Observable<List> pending_;
    std::atomic<std::uint64_t> lastId_{0};
};

}  // namespace twn::shared::app
