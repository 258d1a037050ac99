// A caller cancelled while the history's write waits for the disk: a change is shown only when
// written, and once its write has begun a cancel does not stop it.

#include "shared/history/TransferHistory.hpp"
#include "support/StoreTestSupport.hpp"
#include "support/StoresOnDisk.hpp"

#include <gtest/gtest.h>

namespace twn::shared::history::testing {
namespace {

TEST(CancelledWrite, AnEntryRecordedWhileTheCallerIsCancelledIsShownAndStored) {
    test::StoresOnDisk disk;
    const auto clock = [] { return std::int64_t{1'700'000'000'000}; };
    TransferHistory history{disk.documents, clock, disk.writes};
    disk.loop.runInRealTime(history.load());

    disk.cancelDuringWrite(history.record(Direction::Sent, test::deviceId('a'), "Phone", test::fileOffer('1'),
                                          HistoryOutcome::Completed, 5));

    TransferHistory restarted{disk.documents, clock, disk.writes};
    disk.loop.runInRealTime(restarted.load());
    EXPECT_EQ(history.entries().value(), restarted.entries().value());
    EXPECT_EQ(history.entries().value().size(), 1U);
}

}  // namespace
}  // namespace twn::shared::history::testing
