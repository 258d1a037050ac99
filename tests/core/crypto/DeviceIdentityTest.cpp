/*
 * Tests that a device identity built from a 32-byte X25519 private key yields the published public
 * key and device id, keeps the key bytes itself, and rejects keys of any other length. A generated
 * identity must rebuild identically from the private key handed back with it, and must leave no
 * other provider secret unwiped. A peer built from the public key alone must produce the same
 * device id as the identity that owns the key.
 */
#include "core/channel/DeviceIdentity.hpp"

#include "core/channel/Peer.hpp"
#include "core/crypto/Hex.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "support/RecordingCryptoProvider.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::channel {
namespace {

using crypto::testing::expectInvalidArgument;
using crypto::testing::fromHex;
using crypto::testing::toBytes;

using crypto::Bytes;

// A published X25519 key pair; the id is the first half of SHA-256 of the public key.
const std::string_view PRIVATE_KEY = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
const std::string_view PUBLIC_KEY = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// Thirty-two hex digits, so the expected id is 16 bytes long.
const std::string_view DEVICE_ID = "300c9c9603b92a4b39ed3958bf924011";

// Every test goes through this helper, so all of them exercise the platform provider.
const crypto::CryptoProvider& provider() {
    return crypto::platformCryptoProvider();
}

TEST(DeviceIdentity, FromPrivateKeyDerivesPublicKeyAndDeviceId) {
    Bytes privateKey = fromHex(PRIVATE_KEY);
    const auto identity = DeviceIdentity::fromPrivateKey(provider(), privateKey);
    // If the identity only referred to the caller's buffer, zeroing it here would make the private
    // key check below compare against zeros and fail.
    std::fill(privateKey.begin(), privateKey.end(), 0);  // the identity keeps its own copy
    EXPECT_EQ(toBytes(identity.publicKey()), fromHex(PUBLIC_KEY));
    EXPECT_EQ(identity.deviceId().hex(), DEVICE_ID);
    EXPECT_EQ(toBytes(identity.privateKey()), fromHex(PRIVATE_KEY));
}

TEST(DeviceIdentity, FromPrivateKeyRejectsKeyOfWrongLength) {
    // The sizes cover an empty key and one byte short or over 32. The bytes are all 1, so only the
    // length can trigger the error.
    for (const std::size_t size : {0, 31, 33}) {
        expectInvalidArgument([&] { (void)DeviceIdentity::fromPrivateKey(provider(), Bytes(size, 1)); },
                              "private key must be 32 bytes");
    }
}

TEST(DeviceIdentity, GeneratedKeyRebuildsTheSameIdentity) {
    // generate hands back both the identity and the raw private key. The key is read through
    // span(), as the provider's secret bytes are.
    auto [identity, privateKey] = DeviceIdentity::generate(provider());
    ASSERT_EQ(privateKey.size(), 32u);
    EXPECT_EQ(toBytes(identity.privateKey()), toBytes(privateKey.span()));
    // Rebuilding from the returned key ties generate to fromPrivateKey: the same key must give the
    // same public key and id.
    const auto rebuilt = DeviceIdentity::fromPrivateKey(provider(), privateKey);
    EXPECT_EQ(rebuilt.publicKey(), identity.publicKey());
    EXPECT_EQ(rebuilt.deviceId(), identity.deviceId());

    const auto other = DeviceIdentity::generate(provider());
    // Two separate generations draw separate random keys, so their ids are expected to differ.
    EXPECT_NE(other.identity.deviceId(), identity.deviceId());
}

TEST(DeviceIdentity, LeavesNoSecretOfTheProviderUnwiped) {
    test::RecordingCryptoProvider recording;
    {
        auto generated = DeviceIdentity::generate(recording);
        // Any other secret the provider handed out while generating must already have been wiped,
        // leaving only the returned key outstanding.
        EXPECT_EQ(recording.secretsNotWiped(), 1u);  // the private key handed back to the caller
    }
    // Leaving the scope destroys the returned key, which must bring the count to zero.
    EXPECT_EQ(recording.secretsNotWiped(), 0u);
}

TEST(Peer, DerivesTheDeviceIdOfItsKey) {
    const auto identity = DeviceIdentity::fromPrivateKey(provider(), fromHex(PRIVATE_KEY));
    const auto peer = Peer::fromPublicKey(provider(), identity.publicKey());
    EXPECT_EQ(peer.publicKey(), identity.publicKey());
    EXPECT_EQ(peer.deviceId(), identity.deviceId());
    // A peer built from the raw hex bytes compares equal to one built from the identity's key
    // object.
    EXPECT_EQ(peer, Peer::fromPublicKey(provider(), fromHex(PUBLIC_KEY)));
    // The text shows the full lowercase hex public key, then the hex device id.
    EXPECT_EQ(peer.toString(),
              "Peer(publicKey=8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a, "
              "deviceId=300c9c9603b92a4b39ed3958bf924011)");
}

TEST(Peer, RejectsKeyOfWrongLength) {
    for (const std::size_t size : {0, 31, 33}) {
        expectInvalidArgument([&] { (void)Peer::fromPublicKey(provider(), Bytes(size, 1)); },
                              "public key must be 32 bytes");
    }
}

}  // namespace
}  // namespace twn::core::channel
