#include "shared/app/PendingPrompts.hpp"

#include <algorithm>
#include <utility>

namespace twn::shared::app {

namespace {

// Keeps a question listed exactly as long as its ask is alive, whether the ask is answered,
// cancelled, or dropped with its loop without ever resuming.
class Listed {
public:
    Listed(core::async::Observable<PendingPrompts::List>& pending, std::shared_ptr<PendingPrompt> prompt)
        : pending_(pending), prompt_(std::move(prompt)) {
        pending_.update([this](const PendingPrompts::List& current) {
            PendingPrompts::List next = current;
            next.push_back(prompt_);
            return next;
        });
    }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;
    ~Listed() {
        pending_.update([this](const PendingPrompts::List& current) {
            PendingPrompts::List next = current;
            const auto at = std::find(next.begin(), next.end(), prompt_);
            if (at != next.end()) next.erase(at);
            return next;
        });
    }

private:
    core::async::Observable<PendingPrompts::List>& pending_;
    std::shared_ptr<PendingPrompt> prompt_;
};

}  // namespace

asio::awaitable<bool> PendingPrompts::ask(core::admission::PromptRequest request) {
    // Only this class builds prompts (the constructor is private to it).
    const std::shared_ptr<PendingPrompt> prompt(new PendingPrompt(++lastId_, std::move(request)));
    const Listed listed(pending_, prompt);
    co_return co_await prompt->answer_.wait();
}

}  // namespace twn::shared::app
