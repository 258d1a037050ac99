#include "shared/desktop/SendQuestions.hpp"

#include "core/async/OneShot.hpp"

#include <algorithm>
#include <utility>

namespace twn::shared::desktop {

namespace {

/// Keeps a question listed, and its answer awaited, exactly as long as its asking is alive: answered,
/// cancelled with its send, or dropped with the core's loop without ever resuming.
class AskedQuestion {
public:
    AskedQuestion(core::async::Observable<SendQuestions::List>& open,
                  std::map<std::uint64_t, std::shared_ptr<core::async::OneShot<bool>>>& waiting, SendQuestion question,
                  std::shared_ptr<core::async::OneShot<bool>> answer)
        : open_(open), waiting_(waiting), id_(question.id) {
        waiting_.emplace(id_, std::move(answer));
        open_.update([&question](const SendQuestions::List& current) {
            SendQuestions::List next = current;
            next.push_back(std::move(question));
            return next;
        });
    }
    AskedQuestion(const AskedQuestion&) = delete;
    AskedQuestion& operator=(const AskedQuestion&) = delete;
    ~AskedQuestion() {
        waiting_.erase(id_);
        open_.update([id = id_](const SendQuestions::List& current) {
            SendQuestions::List next = current;
            std::erase_if(next, [id](const SendQuestion& question) { return question.id == id; });
            return next;
        });
    }

private:
    core::async::Observable<SendQuestions::List>& open_;
    std::map<std::uint64_t, std::shared_ptr<core::async::OneShot<bool>>>& waiting_;
    std::uint64_t id_;
};

}  // namespace

SendQuestions::SendQuestions() = default;

SendQuestions::~SendQuestions() = default;

asio::awaitable<bool> SendQuestions::confirm(trust::DevicePresentation device) {
    auto answered = std::make_shared<core::async::OneShot<bool>>();
    const AskedQuestion asked(open_, waiting_, SendQuestion{next_++, std::move(device)}, answered);
    co_return co_await answered->wait();
}

bool SendQuestions::answer(std::uint64_t id, bool yes) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return false;
    const std::shared_ptr<core::async::OneShot<bool>> answered = found->second;
    // Left in the list until the asking resumes and lets go of it: the list says what still waits.
    waiting_.erase(found);
    (void)answered->complete(yes);
    return true;
}

}  // namespace twn::shared::desktop
