#include "shared/desktop/SendQuestions.hpp"

#include "core/async/OneShot.hpp"

#include <exception>
#include <utility>

namespace twn::shared::desktop {

SendQuestions::SendQuestions(Post post, Ask ask) : post_(std::move(post)), ask_(std::move(ask)) {}

SendQuestions::~SendQuestions() = default;

asio::awaitable<bool> SendQuestions::confirm(trust::DevicePresentation device) {
    const std::uint64_t id = next_++;
    auto answered = std::make_shared<core::async::OneShot<bool>>();
    open_.emplace(id, answered);
    if (ask_) {
        post_([ask = ask_, question = SendQuestion{id, std::move(device)}] { ask(question); });
    }
    std::exception_ptr failure;
    bool yes = false;
    try {
        yes = co_await answered->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // A send that ends unanswered takes its question with it.
    open_.erase(id);
    if (failure) std::rethrow_exception(failure);
    co_return yes;
}

bool SendQuestions::answer(std::uint64_t id, bool yes) {
    const auto found = open_.find(id);
    if (found == open_.end()) return false;
    (void)found->second->complete(yes);
    open_.erase(found);
    return true;
}

}  // namespace twn::shared::desktop
