#pragma once
// A Prompter for tests: answers at once with `answerNow`, or else each question waits until the test
// answers it by its number. Every request is kept, with how its question ended.

#include "core/admission/Prompter.hpp"
#include "core/async/OneShot.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace twn::test {

class ScriptedPrompter final : public core::admission::Prompter {
public:
    enum class Ended { Open, Answered, Cancelled };

    asio::awaitable<bool> ask(core::admission::PromptRequest request) override;

    /// Answers question `index` (counted from 0 over every question put).
    void answer(std::size_t index, bool yes) { (void)questions_.at(index)->complete(yes); }
    [[nodiscard]] std::size_t openCount() const;

    /// When set, every question is answered with this at once.
    std::optional<bool> answerNow;
    std::vector<core::admission::PromptRequest> asked;
    std::vector<Ended> ended;

private:
    std::vector<std::unique_ptr<core::async::OneShot<bool>>> questions_;
};

}  // namespace twn::test
