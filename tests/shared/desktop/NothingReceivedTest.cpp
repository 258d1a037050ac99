/*
 * Checks the storage of a process that only sends. An offer of one 2^40-byte file still has room,
 * and no partial transfer is held. Deleting orphans, discarding and moving partials complete
 * without throwing. Opening a transfer throws logic_error with a fixed message.
 */
#include "shared/desktop/NothingReceived.hpp"

#include "support/TestLoop.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;

TEST(NothingReceivedTest, HoldsNothingHasRoomAndRefusesToOpen) {
    test::TestLoop loop;
    NothingReceived storage;
    const auto sender = *core::protocol::DeviceId::parse("0123456789abcdef0123456789abcdef");
    const TransferId transfer("fedcba9876543210fedcba9876543210");
    Offer offer{transfer, {OfferItem{ItemKind::File, 1LL << 40, "huge.bin", std::nullopt, std::nullopt}}};

    EXPECT_TRUE(loop.run(storage.roomFor(sender, offer)).fits());
    EXPECT_TRUE(loop.run(storage.partials(sender, transfer)).empty());
    loop.run(storage.deleteOrphans({}));
    loop.run(storage.discard(sender, transfer));
    loop.run(storage.movePartial(sender, transfer, 0, transfer, 1));
    // FAIL is reached only if open returned, so the test passes only through the catch.
    try {
        (void)loop.run(storage.open(sender, offer, false));
        FAIL() << "a send-only process opened a transfer";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "this process does not receive");
    }
}

}  // namespace
}  // namespace twn::shared::desktop
