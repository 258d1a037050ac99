#pragma once
// The core's send question, put to the interface as a plain value with an id and answered through
// the engine by that id, as an offer's question is. The open questions are kept here, on the core:
// a question whose send is cancelled goes with that send, and an answer to a question no longer
// open changes nothing. Without a handler, or when the post drops it, nobody answers and a cancel
// of the send ends the wait. Used on the core executor only.

#include "shared/app/SendConfirmer.hpp"
#include "shared/desktop/Outcome.hpp"
#include "shared/desktop/SendQuestion.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace twn::core::async {
template <class T>
class OneShot;
}

namespace twn::shared::desktop {

class SendQuestions final : public app::SendConfirmer {
public:
    /// Asks the user, on the interface's thread; the answer comes through `answer`.
    using Ask = std::function<void(SendQuestion question)>;

    SendQuestions(Post post, Ask ask);
    ~SendQuestions() override;

    asio::awaitable<bool> confirm(trust::DevicePresentation device) override;
    /// Answers the open question `id`; false when none such is open.
    bool answer(std::uint64_t id, bool yes);

private:
    Post post_;
    Ask ask_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::shared_ptr<core::async::OneShot<bool>>> open_;
};

}  // namespace twn::shared::desktop
