// The core's send questions: sends to one device that wait for an answer at once (a text and files
// chosen together go as two transfers) are one question, answered once for all of them.

#include "shared/desktop/SendQuestions.hpp"

#include "support/LoopTest.hpp"

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

trust::DevicePresentation questionDevice(const char* name, const char* fingerprint) {
    return trust::DevicePresentation{name, fingerprint, false, false, false, true};
}

class SendQuestionsTest : public test::LoopTest {};

TEST_F(SendQuestionsTest, SendsToOneDeviceAtOnceShareOneQuestionAndItsAnswer) {
    SendQuestions questions;
    const auto desk = questionDevice("Desk", "aaaa bbbb cccc");
    auto text = start(questions.confirm(desk));
    auto files = start(questions.confirm(desk));
    auto other = start(questions.confirm(questionDevice("Desk", "dddd eeee ffff")));
    idle();
    ASSERT_EQ(questions.open().value().size(), 2u) << "one question for the device, one for the other";
    const std::uint64_t asked = questions.open().value().front().id;

    // The text's send is cancelled: the files' send still waits on the question.
    text.cancel();
    idle();
    EXPECT_EQ(questions.open().value().size(), 2u);
    EXPECT_EQ(questions.open().value().front().id, asked);

    EXPECT_TRUE(questions.answer(asked, true));
    EXPECT_FALSE(questions.answer(asked, false)) << "answered once";
    idle();
    ASSERT_TRUE(files.done());
    EXPECT_TRUE(files.result());
    ASSERT_EQ(questions.open().value().size(), 1u);
    EXPECT_FALSE(other.done());
    EXPECT_TRUE(questions.answer(questions.open().value().front().id, false));
    idle();
    ASSERT_TRUE(other.done());
    EXPECT_FALSE(other.result());
    EXPECT_TRUE(questions.open().value().empty());
}

}  // namespace
}  // namespace twn::shared::desktop
