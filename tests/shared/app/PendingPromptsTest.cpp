/*
 * Tests the queue of admission questions. Each ask() coroutine adds a prompt to the observable
 * pending list and resumes with true when the prompt is accepted or false when it is declined. The
 * tests start asks on the test loop, drain the loop with idle() so each ask has added its prompt,
 * and then answer through the prompt pointers read from pending(). They check the order of the
 * list, that only the first answer counts, that a cancelled ask removes its prompt, and that an
 * answer from another thread wakes the ask.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/app/PendingPrompts.hpp"
#include "support/LoopTest.hpp"

namespace twn::shared::app::testing {
namespace {

using core::admission::PromptRequest;
using core::protocol::DeviceId;
using core::protocol::message::Offer;
using core::protocol::message::TransferId;
using test::endedCancelled;

// The device digest and transfer id are fixed fill bytes, so two requests with one name are equal
// in every field; only the name tells them apart in names().
PromptRequest requestFrom(const std::string& name) {
    const std::vector<std::uint8_t> digest(DeviceId::DIGEST_SIZE, 7);
    const std::vector<std::uint8_t> id(TransferId::BYTE_SIZE, 9);
    return PromptRequest{DeviceId::fromDigest(digest), name, true, false, false, Offer{TransferId::fromBytes(id), {}}};
}

class PendingPromptsTest : public test::LoopTest {
protected:
    // Returns a copy of the list's current value, so a list taken before an answer keeps the
    // prompt pointers it held.
    [[nodiscard]] PendingPrompts::List listed() const { return prompts.pending().value(); }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> shown;
        for (const auto& prompt : listed()) shown.push_back(prompt->request().deviceName);
        return shown;
    }

    PendingPrompts prompts;
};

TEST_F(PendingPromptsTest, QuestionsWaitInTheOrderAskedAndLeaveFromWhereTheyStand) {
    EXPECT_TRUE(listed().empty());
    auto first = start(prompts.ask(requestFrom("Den")));
    // idle() after the three asks lets each coroutine run far enough to add its prompt before the
    // list is read.
    auto second = start(prompts.ask(requestFrom("Den")));  // an equal request is another question
    auto third = start(prompts.ask(requestFrom("Ivy")));
    idle();
    ASSERT_EQ(names(), (std::vector<std::string>{"Den", "Den", "Ivy"}));
    const auto open = listed();

    // Answering the middle prompt removes only that one, leaves the other two in their order, and
    // finishes only the second ask.
    open[1]->accept();
    idle();
    ASSERT_TRUE(second.done());
    EXPECT_TRUE(second.result());
    EXPECT_EQ(listed(), (PendingPrompts::List{open[0], open[2]}));
    EXPECT_FALSE(first.done());

    open[0]->decline();
    open[2]->accept();
    idle();
    EXPECT_FALSE(first.result());
    EXPECT_TRUE(third.result());
    EXPECT_TRUE(listed().empty());
}

TEST_F(PendingPromptsTest, FirstAnswerCounts) {
    auto asking = start(prompts.ask(requestFrom("Den")));
    idle();
    const auto prompt = listed().at(0);
    prompt->accept();
    // The decline after the accept is ignored, so the ask's result stays true.
    prompt->decline();
    idle();
    EXPECT_TRUE(asking.result());
    prompt->decline();  // answered and gone: still nothing happens
}

TEST_F(PendingPromptsTest, QuestionHasLeftTheListWhenTheAnswerArrives) {
    // The list is read the moment the ask resumes, so a size of 0 shows the prompt left the list
    // before the answer woke the ask.
    auto askAndLook = [this]() -> asio::awaitable<std::size_t> {
        co_await prompts.ask(requestFrom("Den"));
        co_return prompts.pending().value().size();
    };
    auto asking = start(askAndLook());
    idle();
    listed().at(0)->accept();
    idle();
    EXPECT_EQ(asking.result(), 0u);
}

TEST_F(PendingPromptsTest, CancelledAskLeavesNothingBehind) {
    auto kept = start(prompts.ask(requestFrom("Den")));
    auto withdrawn = start(prompts.ask(requestFrom("Ivy")));
    idle();
    // The pointer is taken before the cancel so the withdrawn prompt can still be answered
    // afterwards.
    const auto prompt = listed().at(1);
    // The ask coroutine is cancelled instead of answered, and its prompt must still leave the
    // list.
    withdrawn.cancel();
    idle();
    EXPECT_TRUE(endedCancelled(withdrawn));
    EXPECT_EQ(names(), (std::vector<std::string>{"Den"}));
    prompt->accept();  // withdrawn: ignored, and nothing throws
    idle();
    EXPECT_EQ(names(), (std::vector<std::string>{"Den"}));
    EXPECT_FALSE(kept.done());
    listed().at(0)->decline();
    idle();
    EXPECT_FALSE(kept.result());
}

// The user interface answers from its own thread while the core goes on with its loop.
TEST_F(PendingPromptsTest, AnswerFromAnotherThreadWakesTheAsk) {
    auto asking = start(prompts.ask(requestFrom("Den")));
    idle();
    const auto prompt = listed().at(0);
    // accept() runs on a thread outside the loop while finish() keeps running the loop until the
    // ask completes; the join comes after, so the thread has ended before the checks.
    std::thread ui([prompt] { prompt->accept(); });
    finish(asking);
    ui.join();
    EXPECT_TRUE(asking.result());
    EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace twn::shared::app::testing
