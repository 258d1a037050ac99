#pragma once
// A send confirmer for engine tests: every question is kept with its own answer, which the test
// gives when it likes (or at once, when told to), from the test's thread. A question whose send was
// cancelled meanwhile can still be answered; nobody hears it.

#include "core/async/OneShot.hpp"
#include "shared/app/SendConfirmer.hpp"
#include "shared/trust/DevicePresentation.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::test {

class ScriptedConfirmer final : public shared::app::SendConfirmer {
public:
    struct Question {
        shared::trust::DevicePresentation device;
        std::shared_ptr<core::async::OneShot<bool>> answer;
    };

    asio::awaitable<bool> confirm(shared::trust::DevicePresentation device) override {
        auto answer = std::make_shared<core::async::OneShot<bool>>();
        if (answerAtOnce) answer->complete(*answerAtOnce);
        asked.push_back(Question{std::move(device), answer});
        co_return co_await answer->wait();
    }

    /// Answers question `index` (in the order asked).
    void answer(std::size_t index, bool yes) { asked.at(index).answer->complete(yes); }

    /// Every question asked, in order.
    std::vector<Question> asked;
    /// Answer every question at once with this.
    std::optional<bool> answerAtOnce;
};

}  // namespace twn::test
