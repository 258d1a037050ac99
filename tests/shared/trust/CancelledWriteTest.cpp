// A caller cancelled while the trust store's write waits for the disk: what the store shows after
// a later change must be what it wrote.

#include "TrustFixture.hpp"
#include "shared/trust/TrustStore.hpp"
#include "support/StoresOnDisk.hpp"

#include <gtest/gtest.h>

namespace twn::shared::trust::testing {
namespace {

class CancelledWrite : public TrustFixture {};

TEST_F(CancelledWrite, ADeviceRememberedWhileTheCallerIsCancelledIsShownAsItIsStored) {
    test::StoresOnDisk disk;
    const auto clock = [this] { return now; };
    DocumentTrustedDeviceStore devices{disk.documents, crypto, disk.writes};
    TrustStore trust{devices, clock, nullptr};
    disk.loop.runInRealTime(trust.load());
    const Keyed a = device(1);
    const Keyed b = device(2);

    disk.cancelDuringWrite(trust.remember(a.id, a.publicKey, "Phone"));
    disk.loop.runInRealTime(trust.remember(b.id, b.publicKey, "Tablet"));

    DocumentTrustedDeviceStore reread{disk.documents, crypto, disk.writes};
    TrustStore restarted{reread, clock, nullptr};
    disk.loop.runInRealTime(restarted.load());
    EXPECT_EQ(trust.devices().value(), restarted.devices().value());
    EXPECT_EQ(trust.devices().value().size(), 2U);
}

}  // namespace
}  // namespace twn::shared::trust::testing
