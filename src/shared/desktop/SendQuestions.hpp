#pragma once
// The core's send questions, kept here on the core as a watched list, as the offers' questions are:
// a question is listed from its asking until it is answered or its send no longer waits for it (the
// send cancelled, failed or gone), and the interface shows what the list holds. It is answered
// through the engine by its id; an answer to a question no longer open changes nothing.

#include "core/async/Observable.hpp"
#include "shared/app/SendConfirmer.hpp"
#include "shared/desktop/SendQuestion.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace twn::core::async {
template <class T>
class OneShot;
}

namespace twn::shared::desktop {

class SendQuestions final : public app::SendConfirmer {
public:
    using List = std::vector<SendQuestion>;

    SendQuestions();
    ~SendQuestions() override;

    /// Waits, without a time limit, for the first answer to a question about `device`, listed in
    /// `open` meanwhile. However the wait ends, the question has left the list by then.
    asio::awaitable<bool> confirm(trust::DevicePresentation device) override;
    /// Answers the open question `id`; false when none such is open. On the core executor.
    bool answer(std::uint64_t id, bool yes);

    /// The open questions in the order asked; replaced as a whole at every change.
    [[nodiscard]] const core::async::Observable<List>& open() const { return open_; }

    /// One open question: about which device, its answer, and how many sends wait for it.
    struct Open {
        trust::DevicePresentation device;
        std::shared_ptr<core::async::OneShot<bool>> answer;
        int askers = 0;
    };
    using Asking = std::map<std::uint64_t, Open>;

private:
    std::uint64_t next_ = 1;
    /// The questions asked and not yet let go of, by id; touched on the core executor only.
    Asking asking_;
    core::async::Observable<List> open_;
};

}  // namespace twn::shared::desktop
