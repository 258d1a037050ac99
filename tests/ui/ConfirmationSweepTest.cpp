/*
 * Tests two model helpers. ConfirmationSweep picks which open send questions are old enough to
 * drop and when the next one will be. StoredFiles keeps received file paths per device and
 * transfer, hands them out once, and drops the oldest transfers beyond its limit. Each sweep case
 * pairs one question of a given age with zero or one transfer row, and measures against a fixed
 * start time.
 */
#include "ui/model/ConfirmationSweep.hpp"

#include "ui/model/StoredFiles.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

using namespace std::chrono_literals;
using shared::app::ActiveTransfer;
namespace active_status = shared::app::active_status;

// A fixed point far from the clock's epoch, so subtracting a case's age never goes below zero.
const ConfirmationSweep::Time SWEEP_START{std::chrono::seconds(1'000'000)};

// Only the status and the awaiting flag vary between rows; every other argument is the same.
ActiveTransfer sweepRow(ActiveTransfer::Status status, bool awaitingConfirmation) {
    return ActiveTransfer(
        "out:x", false, "Desk",
        core::protocol::message::Offer{core::protocol::message::TransferId(std::string(32, 'f')), {}},
        std::move(status), [](bool) {}, [] {}, awaitingConfirmation);
}

// Only the time the question was asked varies; the other fields stay empty and zero.
std::shared_ptr<PendingConfirmation> askedAt(ConfirmationSweep::Time asked) {
    return std::make_shared<PendingConfirmation>(PendingConfirmation{{}, asked, 0});
}

TEST(ConfirmationSweepTest, OnlyQuestionsOlderThanTwoSecondsGoAndNoneWhileASendWaitsForTheUser) {
    struct Case {
        const char* name;
        std::vector<ActiveTransfer> transfers;
        std::chrono::milliseconds age;
        bool stale;
        std::optional<std::chrono::milliseconds> dueIn;
    };
    // Worked: a question asked 2000 ms before the start is not yet stale and is due in 1 ms, and
    // one asked just now is due in 2001 ms. So a question goes only once it is more than two
    // seconds old. A row awaiting confirmation, whether confirming or paused, holds back every
    // question and leaves no due time. A moving row holds back nothing.
    const Case cases[] = {
        {"no transfer, just asked", {}, 0ms, false, 2001ms},
        {"no transfer, exactly two seconds", {}, 2000ms, false, 1ms},
        {"no transfer, older", {}, 2001ms, true, std::nullopt},
        {"another transfer moves", {sweepRow(active_status::Moving{1, 2}, false)}, 5000ms, true, std::nullopt},
        {"a send waits for the user", {sweepRow(active_status::Confirming{}, true)}, 5000ms, false, std::nullopt},
        {"a held send waits for the user",
         {sweepRow(active_status::Paused{true, false, 0, 10}, true)},
         5000ms,
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfirmationSweep::Confirmations open{askedAt(SWEEP_START - c.age)};
        const auto stale = ConfirmationSweep::stale(c.transfers, open, SWEEP_START);
        EXPECT_EQ(stale.size(), c.stale ? 1u : 0u);
        const auto due = ConfirmationSweep::due(c.transfers, open, SWEEP_START);
        if (c.dueIn) {
            ASSERT_TRUE(due.has_value());
            // ceil rounds up to whole milliseconds, so a deadline a fraction past a millisecond
            // reads as the next millisecond.
            EXPECT_EQ(std::chrono::ceil<std::chrono::milliseconds>(*due - SWEEP_START), *c.dueIn);
        } else {
            EXPECT_FALSE(due.has_value());
        }
    }
}

core::protocol::DeviceId storedDevice(std::uint8_t fill) {
    // Only the first byte is set to fill and the rest are zero, which is enough to tell the test's
    // devices apart.
    const std::array<std::uint8_t, 32> digest{fill};
    return core::protocol::DeviceId::fromDigest(digest);
}

core::protocol::message::TransferId storedTransfer(char fill) {
    return core::protocol::message::TransferId(std::string(32, fill));
}

TEST(StoredFilesTest, PathsAreKeptPerDeviceAndTransferInOrderAndTakenOnce) {
    StoredFiles files;
    const auto one = storedDevice(1);
    const auto two = storedDevice(2);
    files.record({one, storedTransfer('a'), "/d/first"});
    files.record({one, storedTransfer('b'), "/d/other transfer"});
    files.record({two, storedTransfer('a'), "/d/other device"});
    files.record({one, storedTransfer('a'), "/d/second"});

    // Paths under one key come back in the order they were recorded, even with other keys recorded
    // in between.
    EXPECT_EQ(files.take(one, storedTransfer('a')), (std::vector<std::string>{"/d/first", "/d/second"}));
    EXPECT_TRUE(files.take(one, storedTransfer('a')).empty()) << "taken once";
    EXPECT_EQ(files.take(one, storedTransfer('b')), std::vector<std::string>{"/d/other transfer"});
    EXPECT_EQ(files.take(two, storedTransfer('a')), std::vector<std::string>{"/d/other device"});
    EXPECT_TRUE(files.take(two, storedTransfer('c')).empty()) << "nothing stored";
    // The key is the device's hex, a colon, then the transfer id.
    EXPECT_EQ(StoredFiles::keyOf(one, storedTransfer('a')), one.hex() + ":" + std::string(32, 'a'));
}

TEST(StoredFilesTest, TransfersWhoseEndNeverComesAreDroppedOldestFirstBeyondTheLimit) {
    StoredFiles files;
    const auto sender = storedDevice(3);
    // Transfer ids that differ in their first two hex digits.
    const auto transfer = [](std::size_t i) {
        const char digits[] = "0123456789abcdef";
        std::string hex(32, 'f');
        hex[0] = digits[(i / 16) % 16];
        hex[1] = digits[i % 16];
        return core::protocol::message::TransferId(hex);
    };
    // Ten more transfers than the limit are recorded, with two paths each, so the ten recorded
    // first must go. The second path of a kept transfer must not count as a new transfer.
    for (std::size_t i = 0; i < StoredFiles::MAX_TRANSFERS + 10; ++i) {
        files.record({sender, transfer(i), "/d/" + std::to_string(i)});
        files.record({sender, transfer(i), "/d/" + std::to_string(i) + "-more"});
    }
    EXPECT_EQ(files.size(), StoredFiles::MAX_TRANSFERS);
    EXPECT_TRUE(files.take(sender, transfer(0)).empty()) << "the oldest went";
    EXPECT_TRUE(files.take(sender, transfer(9)).empty());
    EXPECT_EQ(files.take(sender, transfer(10)), (std::vector<std::string>{"/d/10", "/d/10-more"}));
    // take removes the transfer's entry, so the count drops by one.
    EXPECT_EQ(files.size(), StoredFiles::MAX_TRANSFERS - 1);
}

}  // namespace
}  // namespace twn::ui
