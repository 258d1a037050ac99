/*
 * Keeps one OneShot per question in `questions_`, at the same index as its request in `asked` and
 * its state in `ended`, so `answer(i)` completes the wait of the i-th `ask`.
 */
#include "ScriptedPrompter.hpp"

#include <algorithm>
#include <exception>

namespace twn::test {

asio::awaitable<bool> ScriptedPrompter::ask(core::admission::PromptRequest request) {
    // The index is fixed before pushing, and the OneShots sit behind unique_ptrs, so later
    // questions growing the vectors never move one being waited on.
    const std::size_t index = asked.size();
    asked.push_back(std::move(request));
    ended.push_back(Ended::Open);
    questions_.push_back(std::make_unique<core::async::OneShot<bool>>());
    if (answerNow) (void)questions_.back()->complete(*answerNow);
    std::exception_ptr failure;
    bool yes = false;
    try {
        yes = co_await questions_[index]->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // Any exception from the wait is recorded as Cancelled, not only a cancel.
    ended[index] = failure ? Ended::Cancelled : Ended::Answered;
    if (failure) std::rethrow_exception(failure);
    co_return yes;
}

std::size_t ScriptedPrompter::openCount() const {
    return static_cast<std::size_t>(std::count(ended.begin(), ended.end(), Ended::Open));
}

}  // namespace twn::test
