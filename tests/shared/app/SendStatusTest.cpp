/*
 * Tests how SendStatus turns each progress step of a send, together with an optional hold, into
 * the status of its active row, or no row once the whole send has ended. The status remembers the
 * bytes it last saw moving, so a held send shows those bytes with the offered total instead of the
 * total reported while sending. The text form of every status kind is checked last.
 */
#include "shared/app/SendStatus.hpp"

#include "core/sender/OutboundOutcome.hpp"
#include "core/sender/SendResult.hpp"
#include "core/sender/SenderState.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::app {
namespace {

namespace sp = core::sender::send_progress;
namespace ss = core::sender::sender_state;
using core::sender::SendProgress;
using core::session::Paused;

// The offered total given to each SendStatus. It differs from the 800 reported by Sending steps,
// so each test can tell which total a row shows.
constexpr std::int64_t OFFERED = 900;

// Turns a missing status into the text "no row", so ended steps compare as strings like every
// other step.
std::string shown(const std::optional<ActiveTransfer::Status>& status) {
    return status ? toString(*status) : std::string("no row");
}

TEST(SendStatusTest, EachProgressOfAnUnheldSendShowsItsStatus) {
    struct Case {
        std::string_view name;
        SendProgress progress;
        std::string expected;
    };
    // An ended conversation inside a connected send maps to Waiting and keeps its row; only the
    // Ended progress of the whole send removes the row.
    const Case cases[] = {
        {"connecting", sp::Connecting{}, "Connecting"},
        {"between attempts", sp::Waiting{}, "Waiting"},
        {"ended", sp::Ended{core::sender::send_result::Completed{}}, "no row"},
        {"confirming", sp::Connected{ss::Confirming{}}, "Confirming"},
        {"awaiting the answer", sp::Connected{ss::AwaitingAnswer{}}, "AwaitingAnswer"},
        {"sending", sp::Connected{ss::Sending{120, 800}}, "Moving(bytes=120, total=800)"},
        {"awaiting completion", sp::Connected{ss::AwaitingCompletion{}}, "Finishing"},
        {"conversation over, delivery goes on",
         sp::Connected{ss::Ended{core::sender::outbound_outcome::Cancelled{true}}}, "Waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh status for each case, so no remembered bytes carry over from one case to the
        // next.
        SendStatus status(OFFERED);
        EXPECT_EQ(shown(status.next(c.progress, std::nullopt)), c.expected);
    }
}

// A held send shows the bytes last seen moving and the offer's own total, whatever it is doing.
TEST(SendStatusTest, AHeldSendShowsTheBytesLastSeenMovingAndTheOfferedTotal) {
    struct Step {
        SendProgress progress;
        std::optional<Paused> paused;
        std::string expected;
    };
    // The steps run in order on one status. The bytes come from each Sending step, held or not
    // (300, then 350, then 500), and later held rows show them. Every held row shows the offered
    // 900, never the 800 reported while sending.
    const std::vector<Step> steps = {
        {sp::Connecting{}, Paused{true, false}, "Paused(byMe=true, byPeer=false, bytes=0, total=900)"},
        {sp::Connected{ss::Sending{300, 800}}, std::nullopt, "Moving(bytes=300, total=800)"},
        {sp::Connected{ss::Sending{350, 800}}, Paused{false, true},
         "Paused(byMe=false, byPeer=true, bytes=350, total=900)"},
        {sp::Waiting{}, Paused{true, true}, "Paused(byMe=true, byPeer=true, bytes=350, total=900)"},
        {sp::Connecting{}, Paused{true, false}, "Paused(byMe=true, byPeer=false, bytes=350, total=900)"},
        {sp::Connected{ss::AwaitingAnswer{}}, Paused{true, false},
         "Paused(byMe=true, byPeer=false, bytes=350, total=900)"},
        {sp::Connected{ss::Sending{500, 800}}, Paused{true, false},
         "Paused(byMe=true, byPeer=false, bytes=500, total=900)"},
        {sp::Ended{core::sender::send_result::Interrupted{}}, Paused{true, false}, "no row"},
    };
    // One status for all the steps, since the remembered bytes are what this test checks.
    SendStatus status(OFFERED);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(shown(status.next(steps[i].progress, steps[i].paused)), steps[i].expected);
    }
}

TEST(SendStatusTest, AFreshStatusHasSeenNoBytesMove) {
    // The bytes seen by one status are not shared: a new status for the same offer shows 0, not
    // the 300 seen by the first.
    SendStatus before(OFFERED);
    (void)before.next(sp::Connected{ss::Sending{300, 800}}, std::nullopt);
    SendStatus rebuilt(OFFERED);
    EXPECT_EQ(shown(rebuilt.next(sp::Waiting{}, Paused{true, false})),
              "Paused(byMe=true, byPeer=false, bytes=0, total=900)");
}

// Checks the text form of each status kind directly, without SendStatus; the tests above compare
// rows against these strings.
TEST(ActiveTransferStatusTest, TextForms) {
    struct Case {
        ActiveTransfer::Status status;
        std::string_view expected;
    };
    const Case cases[] = {
        {active_status::Connecting{}, "Connecting"},
        {active_status::Waiting{}, "Waiting"},
        {active_status::Confirming{}, "Confirming"},
        {active_status::AwaitingAnswer{}, "AwaitingAnswer"},
        {active_status::Moving{5, 9}, "Moving(bytes=5, total=9)"},
        {active_status::Finishing{}, "Finishing"},
        {active_status::Paused{true, false, 5, 9}, "Paused(byMe=true, byPeer=false, bytes=5, total=9)"},
    };
    for (const auto& c : cases) EXPECT_EQ(toString(c.status), c.expected);
}

}  // namespace
}  // namespace twn::shared::app
