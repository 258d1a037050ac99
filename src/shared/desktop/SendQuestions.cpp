#include "shared/desktop/SendQuestions.hpp"

#include "core/async/OneShot.hpp"

#include <algorithm>
#include <utility>

namespace twn::shared::desktop {

namespace {

/// Keeps a question listed, and its answer awaited, exactly as long as one of its askings is alive:
/// answered, cancelled with its send, or dropped with the core's loop without ever resuming.
class AskedQuestion {
public:
    AskedQuestion(SendQuestions::Asking& asking, core::async::Observable<SendQuestions::List>& open,
                  const trust::DevicePresentation& device, std::uint64_t& next)
        : asking_(asking), open_(open) {
        // A send to a device already asked about (a text and files chosen together go as two
        // transfers) waits for the same answer: one send, one question.
        const auto same = std::find_if(asking_.begin(), asking_.end(),
                                       [&device](const auto& entry) { return entry.second.device == device; });
        if (same != asking_.end()) {
            id_ = same->first;
            ++same->second.askers;
            return;
        }
        id_ = next++;
        asking_.emplace(id_, SendQuestions::Open{device, std::make_shared<core::async::OneShot<bool>>(), 1});
        open_.update([this, &device](const SendQuestions::List& current) {
            SendQuestions::List next = current;
            next.push_back(SendQuestion{id_, device});
            return next;
        });
    }
    AskedQuestion(const AskedQuestion&) = delete;
    AskedQuestion& operator=(const AskedQuestion&) = delete;
    ~AskedQuestion() {
        const auto found = asking_.find(id_);
        if (found != asking_.end() && --found->second.askers > 0) return;
        if (found != asking_.end()) asking_.erase(found);
        open_.update([id = id_](const SendQuestions::List& current) {
            SendQuestions::List next = current;
            std::erase_if(next, [id](const SendQuestion& question) { return question.id == id; });
            return next;
        });
    }

    [[nodiscard]] std::shared_ptr<core::async::OneShot<bool>> answer() const { return asking_.at(id_).answer; }

private:
    SendQuestions::Asking& asking_;
    core::async::Observable<SendQuestions::List>& open_;
    std::uint64_t id_ = 0;
};

}  // namespace

SendQuestions::SendQuestions() = default;

SendQuestions::~SendQuestions() = default;

asio::awaitable<bool> SendQuestions::confirm(trust::DevicePresentation device) {
    const AskedQuestion asked(asking_, open_, device, next_);
    const std::shared_ptr<core::async::OneShot<bool>> answered = asked.answer();
    co_return co_await answered->wait();
}

bool SendQuestions::answer(std::uint64_t id, bool yes) {
    const auto found = asking_.find(id);
    if (found == asking_.end()) return false;
    // Left in the list until the askings resume and let go of it: the list says what still waits. An
    // answer already given is not given again.
    return found->second.answer->complete(yes);
}

}  // namespace twn::shared::desktop
