// A caller cancelled while its store's write waits for the disk: the change is made in memory and
// on disk, or in neither.

#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "shared/transfer/HeldSends.hpp"
#include "support/StoreTestSupport.hpp"
#include "support/StoresOnDisk.hpp"

#include <gtest/gtest.h>

namespace twn::shared::transfer::testing {
namespace {

using core::admission::InboundRecord;
using test::deviceId;
using test::fileOffer;
using Held = HeldSends::Held;

TEST(CancelledWrite, AHoldNotedOrDroppedWhileTheCallerIsCancelledReachesTheDisk) {
    for (const bool dropping : {false, true}) {
        SCOPED_TRACE(dropping ? "drop" : "hold");
        test::StoresOnDisk disk;
        constexpr std::int64_t now = 1'700'000'000'000;
        const auto clock = [] { return now; };
        HeldSends held{disk.documents, clock, disk.writes};
        (void)disk.loop.runInRealTime(held.load());
        const Held hold{deviceId('a'), "Phone", fileOffer('1'), now};
        if (dropping) disk.loop.runInRealTime(held.note(hold.offer.transferId, hold));
        std::optional<Held> noted;
        if (!dropping) noted = hold;

        disk.cancelDuringWrite(held.note(hold.offer.transferId, noted));
        // Noting the same again, as a later pass over the send would, must leave it on disk.
        disk.loop.runInRealTime(held.note(hold.offer.transferId, noted));

        HeldSends restarted{disk.documents, clock, disk.writes};
        const auto loaded = disk.loop.runInRealTime(restarted.load());
        EXPECT_EQ(loaded.waiting.size(), dropping ? 0U : 1U);
        EXPECT_TRUE(disk.reports.empty());
    }
}

TEST(CancelledWrite, AnInboundRecordSavedOrRemovedWhileTheCallerIsCancelledIsWhatTheDiskHolds) {
    for (const bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "remove" : "save");
        test::StoresOnDisk disk;
        DocumentInboundRecordStore store{disk.documents, disk.writes};
        const InboundRecord record{deviceId('a'), fileOffer('1'), InboundRecord::InProgress{}, 5, 0, false,
                                   false,         std::nullopt};
        // Read first: the cancel must find the write waiting, not the first read.
        (void)disk.loop.runInRealTime(store.all());
        if (removing) disk.loop.runInRealTime(store.save(record));

        if (removing) {
            disk.cancelDuringWrite(store.remove(record.sender, record.transferId()));
        } else {
            disk.cancelDuringWrite(store.save(record));
        }

        const auto shown = disk.loop.runInRealTime(store.all());
        DocumentInboundRecordStore restarted{disk.documents, disk.writes};
        EXPECT_EQ(disk.loop.runInRealTime(restarted.all()), shown);
        EXPECT_EQ(shown.size(), removing ? 0U : 1U);
    }
}

}  // namespace
}  // namespace twn::shared::transfer::testing
