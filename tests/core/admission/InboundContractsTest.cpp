/*
 * Checks small contracts of the inbound admission types: the printed form and the equality of
 * InboundOutcome variants, the pause behaviour InboundTransfer gives by default, and the message
 * and cause the two exception types keep.
 */
#include "core/admission/InboundOutcome.hpp"
#include "core/admission/InboundTransfer.hpp"
#include "core/admission/InvalidContentException.hpp"
#include "core/admission/StorageException.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

namespace twn::core::admission {
namespace {

using protocol::message::DeclineReason;
using protocol::message::ErrorCode;

TEST(InboundContractsTest, OutcomesPrintTheirVariantAndFields) {
    // Each variant prints its name, followed by its fields as name=value in parentheses when it
    // has any.
    const std::pair<InboundOutcome, const char*> cases[] = {
        {InboundOutcome::NotATransfer{}, "NotATransfer"},
        {InboundOutcome::Declined{DeclineReason::Busy}, "Declined(reason=Busy)"},
        {InboundOutcome::Withdrawn{}, "Withdrawn"},
        {InboundOutcome::Completed{}, "Completed"},
        {InboundOutcome::Cancelled{true}, "Cancelled(byPeer=true)"},
        {InboundOutcome::Failed{ErrorCode::Storage, false}, "Failed(code=Storage, byPeer=false)"},
        {InboundOutcome::ConnectionLost{}, "ConnectionLost"},
    };
    for (const auto& [outcome, text] : cases) EXPECT_EQ(toString(outcome), text);
    // Equality compares fields as well as the variant: Cancelled by the peer differs from
    // Cancelled with byPeer false.
    EXPECT_EQ(InboundOutcome(InboundOutcome::Cancelled{true}), InboundOutcome(InboundOutcome::Cancelled{true}));
    EXPECT_NE(InboundOutcome(InboundOutcome::Cancelled{true}), InboundOutcome(InboundOutcome::Cancelled{false}));
}

/// An implementation that keeps every default member.
class Plain final : public InboundTransfer {
public:
    // Every override does nothing, so the test sees only what InboundTransfer supplies by default.
    asio::awaitable<void> append(std::span<const std::uint8_t>) override { co_return; }
    asio::awaitable<void> begin(std::int32_t, std::int64_t) override { co_return; }
    asio::awaitable<void> end(InboundOutcome) override { co_return; }
    asio::awaitable<std::vector<protocol::message::HeldItem>> held() override {
        co_return std::vector<protocol::message::HeldItem>{};
    }
    asio::awaitable<void> store(std::int32_t) override { co_return; }
};

TEST(InboundContractsTest, ByDefaultATransferIsNeverHeldHereAndIgnoresTheSendersHold) {
    test::TestLoop loop;
    Plain transfer;
    // pausedHere yields one value, false, and then ends, which next reports as nullopt.
    auto wishes = transfer.pausedHere();
    EXPECT_EQ(loop.run(wishes.next()), std::optional<bool>(false));
    EXPECT_EQ(loop.run(wishes.next()), std::nullopt);
    // The default pausedBySender only has to complete; nothing else is checked.
    loop.run(transfer.pausedBySender(true));
}

TEST(InboundContractsTest, ExceptionsKeepTheirMessageAndCause) {
    // A StorageException built without arguments reports no message, and what() gives an empty
    // string.
    const StorageException bare;
    EXPECT_FALSE(bare.hasMessage());
    EXPECT_EQ(std::string(bare.what()), "");
    const auto cause = std::make_exception_ptr(std::runtime_error("disk"));
    // The message and the exception_ptr given at construction come back unchanged from what() and
    // cause().
    const StorageException full(std::string("cannot write x"), cause);
    EXPECT_EQ(std::string(full.what()), "cannot write x");
    EXPECT_EQ(full.cause(), cause);
    EXPECT_EQ(std::string(InvalidContentException::notANotification().what()), "not a notification");
}

}  // namespace
}  // namespace twn::core::admission
