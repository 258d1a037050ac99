// The X25519 key types: a public key as a value (equality, hash, hex) and a private key prepared
// once that agrees exactly as the raw key does, with either provider path.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "Hex.hpp"
#include "X25519Vectors.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/crypto/PublicKey.hpp"
#include "support/RecordingCryptoProvider.hpp"

namespace twn::core::crypto {
namespace {

using testing::ALICE_BOB_SHARED;
using testing::ALICE_PRIVATE;
using testing::ALICE_PUBLIC;
using testing::BOB_PUBLIC;
using testing::expectInvalidArgument;
using testing::fromHex;
using testing::toBytes;

TEST(PublicKey, IsAValueWithHexEqualityAndHash) {
    const auto alice = PublicKey::fromBytes(fromHex(ALICE_PUBLIC));
    const auto bob = PublicKey::fromBytes(fromHex(BOB_PUBLIC));
    EXPECT_EQ(alice.hex(), ALICE_PUBLIC);
    EXPECT_EQ(toBytes(alice), fromHex(ALICE_PUBLIC));
    EXPECT_EQ(alice, PublicKey::fromBytes(fromHex(ALICE_PUBLIC)));
    EXPECT_NE(alice, bob);
    const std::unordered_set<PublicKey> keys{alice, bob, alice};
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(PublicKey().hex(), std::string(64, '0'));
    for (const std::size_t size : {0u, 31u, 33u}) {
        expectInvalidArgument([&] { (void)PublicKey::fromBytes(Bytes(size, 1)); }, "public key must be 32 bytes");
    }
}

TEST(X25519PrivateKey, AgreesAsTheRawKeyDoesThroughEitherProvider) {
    test::RecordingCryptoProvider recording;  // keeps no prepared form: the provider's fallback path
    for (const CryptoProvider* crypto : {&platformCryptoProvider(), static_cast<const CryptoProvider*>(&recording)}) {
        const auto key = crypto->x25519PrivateKey(fromHex(ALICE_PRIVATE));
        EXPECT_EQ(key->publicKey().hex(), ALICE_PUBLIC);
        for (int round = 0; round < 2; ++round) {  // the prepared key serves any number of agreements
            const auto shared = crypto->x25519Agree(*key, fromHex(BOB_PUBLIC));
            ASSERT_TRUE(shared.has_value());
            EXPECT_EQ(toBytes(shared->span()), fromHex(ALICE_BOB_SHARED));
        }
        EXPECT_FALSE(crypto->x25519Agree(*key, Bytes(32, 0)).has_value());  // a low-order point
        EXPECT_FALSE(crypto->x25519Agree(*key, Bytes(31, 9)).has_value());
        expectInvalidArgument([&] { (void)crypto->x25519PrivateKey(Bytes(31, 1)); }, "private key must be 32 bytes");
    }
    EXPECT_EQ(recording.secretsNotWiped(), 0u);
}

}  // namespace
}  // namespace twn::core::crypto
