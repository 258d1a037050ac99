/*
 * Checks the platform crypto provider against published test vectors and its own error rules.
 * SHA-256 is tested one-shot, in uneven pieces and over sub-ranges, with range and
 * use-after-digest errors. HMAC-SHA-256, X25519 agreement and public key derivation are compared
 * with known outputs. X25519 must refuse low-order and wrong-length peer keys without a secret and
 * reject bad private keys with an exception. Random byte sizes and concurrent use from several
 * threads close the set. The fixture only holds a reference to the shared platform provider.
 */
#include "core/crypto/OpenSslCryptoProvider.hpp"

#include "core/crypto/Hex.hpp"
#include "core/crypto/X25519Vectors.hpp"
#include "core/protocol/DeviceId.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace twn::core::crypto {
namespace {

using testing::ALICE_BOB_SHARED;
using testing::ALICE_PRIVATE;
using testing::ALICE_PUBLIC;
using testing::ascii;
using testing::BOB_PRIVATE;
using testing::BOB_PUBLIC;
using testing::expectInvalidArgument;
using testing::fromHex;
using testing::toBytes;

// Takes the byte first and the count second, the reverse of the Bytes constructor, so vector
// tables read as value then length.
Bytes repeated(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

// Digests are compared as lowercase hex strings, so the expected values below must be written in
// lowercase.
std::string hex(std::span<const std::uint8_t> bytes) {
    return protocol::toLowercaseHex(bytes);
}

class CryptoProviderTest : public ::testing::Test {
protected:
    // A reference to the one platform provider; no test creates or owns a provider of its own.
    const CryptoProvider& crypto = platformCryptoProvider();
};

// ---- SHA-256 ----

TEST_F(CryptoProviderTest, Sha256MatchesPublishedDigests) {
    struct Case {
        std::string_view name;
        Bytes message;
        std::string_view digest;
    };
    const Case cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", ascii("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", ascii("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", repeated('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The one-shot free function is checked first. The incremental hasher below must then
        // reach the same digest.
        EXPECT_EQ(hex(sha256(crypto, c.message)), c.digest);
        // The same bytes in uneven pieces give the same digest.
        const auto hasher = crypto.sha256();
        // Piece sizes run 1, 3, 7, 15 and so on, and the last piece is clipped to what remains.
        // For "abc" that is "a", then min(3, 2) = 2 bytes "bc". An empty message runs no update at
        // all, so the digest covers nothing.
        for (std::size_t done = 0, piece = 1; done < c.message.size(); done += piece, piece = piece * 2 + 1) {
            hasher->update(c.message, done, std::min(piece, c.message.size() - done));
        }
        EXPECT_EQ(hex(hasher->digest()), c.digest);
    }
}

TEST_F(CryptoProviderTest, Sha256UpdateOverRangeHashesExactlyThatRange) {
    const Bytes framed = ascii("xxabcyy");
    const auto hasher = crypto.sha256();
    // Offset 2 and length 3 select "abc" out of "xxabcyy", so the digest must equal the plain
    // "abc" digest.
    hasher->update(framed, 2, 3);
    EXPECT_EQ(hex(hasher->digest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(CryptoProviderTest, Sha256RejectsRangeOutsideBytesAndUseAfterDigest) {
    const Bytes bytes = ascii("abc");
    const auto hasher = crypto.sha256();
    // The range 2 + 2 passes the end of a 3-byte input.
    EXPECT_THROW(hasher->update(bytes, 2, 2), std::out_of_range);
    // An offset past the end is refused even with a zero length.
    EXPECT_THROW(hasher->update(bytes, 4, 0), std::out_of_range);
    // Here 1 + SIZE_MAX wraps to 0 in size_t arithmetic, yet the call must still throw, so the
    // check cannot rely on that sum.
    EXPECT_THROW(hasher->update(bytes, 1, SIZE_MAX), std::out_of_range);
    // A zero-length range ending exactly at the end is allowed and adds nothing.
    hasher->update(bytes, 3, 0);
    // The empty-message digest shows that none of the refused updates fed any bytes into the
    // hasher.
    EXPECT_EQ(hex(hasher->digest()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // After digest() the hasher is finished, so any later update or digest is a logic error.
    EXPECT_THROW(hasher->update(bytes), std::logic_error);
    EXPECT_THROW((void)hasher->digest(), std::logic_error);
}

// ---- HMAC-SHA-256 ----

TEST_F(CryptoProviderTest, HmacSha256MatchesPublishedVectors) {
    struct Case {
        std::string_view name;
        Bytes key;
        Bytes data;
        std::string_view mac;
    };
    const Case cases[] = {
        {"RFC 4231 case 1", repeated(0x0b, 20), ascii("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 case 2: key shorter than output", ascii("Jefe"), ascii("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 case 3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"RFC 4231 case 4", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"RFC 4231 case 6: key longer than a block", repeated(0xaa, 131),
         ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 case 7: key and data longer than a block", repeated(0xaa, 131),
         ascii("This is a test using a larger than block-size key and a larger than block-size data. The key "
               "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"empty key and data", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The MAC comes back as secret bytes and is read through span().
        EXPECT_EQ(hex(crypto.hmacSha256(c.key, c.data).span()), c.mac);
    }
}

TEST_F(CryptoProviderTest, HmacSha256TruncatedVectorMatchesPrefix) {
    const auto mac = crypto.hmacSha256(repeated(0x0c, 20), ascii("Test With Truncation"));
    // The full 32-byte MAC is produced. This vector publishes only its first 16 bytes, so only
    // that prefix is compared.
    ASSERT_EQ(mac.size(), CryptoProvider::DIGEST_SIZE);
    EXPECT_EQ(hex(mac.span().first(16)), "a3b6167473100ee06e0c796c2955552b");
}

// ---- X25519 ----

TEST_F(CryptoProviderTest, X25519MatchesPublishedVectors) {
    struct Case {
        std::string_view name;
        std::string_view scalar;
        std::string_view u;
        std::string_view output;
    };
    const Case cases[] = {
        {"RFC 7748 vector 1", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"RFC 7748 vector 2: high bit of u ignored", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
        {"Alice with Bob's key", ALICE_PRIVATE, BOB_PUBLIC, ALICE_BOB_SHARED},
        {"Bob with Alice's key", BOB_PRIVATE, ALICE_PUBLIC, ALICE_BOB_SHARED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional would mean no secret, which none of these valid inputs may give.
        const auto secret = crypto.x25519(fromHex(c.scalar), fromHex(c.u));
        ASSERT_TRUE(secret.has_value());
        EXPECT_EQ(hex(secret->span()), c.output);
    }
}

TEST_F(CryptoProviderTest, X25519PublicKeyMatchesPublishedKeys) {
    // Deriving each party's public key from its private key must reproduce the published keys used
    // in the agreements above.
    EXPECT_EQ(hex(crypto.x25519PublicKey(fromHex(ALICE_PRIVATE))), ALICE_PUBLIC);
    EXPECT_EQ(hex(crypto.x25519PublicKey(fromHex(BOB_PRIVATE))), BOB_PUBLIC);
}

TEST_F(CryptoProviderTest, X25519IteratedMatchesPublishedResults) {
    Bytes k = fromHex("0900000000000000000000000000000000000000000000000000000000000000");
    Bytes u = k;
    // Each round sets k to x25519(k, u), and u takes the previous k. std::exchange does both steps
    // in one line.
    for (int i = 1; i <= 1000; ++i) {
        const auto next = crypto.x25519(k, u);
        ASSERT_TRUE(next.has_value());
        u = std::exchange(k, toBytes(next->span()));
        if (i == 1) {
            // The published result after one round catches an early failure before the loop runs
            // on to 1000 rounds.
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST_F(CryptoProviderTest, X25519WithLowOrderPeerKeyGivesNoSecret) {
    const std::string_view lowOrderPoints[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    for (const auto point : lowOrderPoints) {
        SCOPED_TRACE(point);
        // Every low-order point must give an empty result rather than an exception or an all-zero
        // secret.
        EXPECT_FALSE(crypto.x25519(fromHex(ALICE_PRIVATE), fromHex(point)).has_value());
    }
}

TEST_F(CryptoProviderTest, X25519WithPeerKeyOfWrongLengthGivesNoSecret) {
    const Bytes bob = fromHex(BOB_PUBLIC);
    for (const std::size_t length : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
        SCOPED_TRACE(length);
        Bytes peer = bob;
        // Growing to 33 pads with 0x01, shrinking to 31 drops the last byte, and 0 empties the
        // key.
        peer.resize(length, 0x01);
        std::optional<SecretBytes> secret;
        // A bad peer key is a normal failed agreement, not an exception, unlike a bad private key.
        EXPECT_NO_THROW(secret = crypto.x25519(fromHex(ALICE_PRIVATE), peer));
        EXPECT_FALSE(secret.has_value());
    }
}

TEST_F(CryptoProviderTest, X25519RejectsPrivateKeyOfWrongLength) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
        SCOPED_TRACE(length);
        const Bytes key(length, 0x42);
        // A wrong-length private key is the caller's own error, so both calls throw
        // invalid_argument with the same text.
        expectInvalidArgument([&] { (void)crypto.x25519PublicKey(key); }, "private key must be 32 bytes");
        expectInvalidArgument([&] { (void)crypto.x25519(key, fromHex(BOB_PUBLIC)); }, "private key must be 32 bytes");
        // The caller's mistake is reported even when the peer's key is bad too.
        expectInvalidArgument([&] { (void)crypto.x25519(key, Bytes(31)); }, "private key must be 32 bytes");
    }
}

// ---- Random bytes ----

TEST_F(CryptoProviderTest, RandomBytesHaveRequestedSizeAndDiffer) {
    // A zero-byte request returns an empty buffer rather than failing.
    EXPECT_TRUE(crypto.randomBytes(0).empty());
    const auto a = crypto.randomBytes(32);
    const auto b = crypto.randomBytes(32);
    ASSERT_EQ(a.size(), 32u);
    ASSERT_EQ(b.size(), 32u);
    // Two 32-byte draws match only with chance 2^-256, so any inequality failure points to a
    // broken random source.
    EXPECT_NE(toBytes(a.span()), toBytes(b.span()));
    EXPECT_EQ(crypto.randomBytes(16).size(), 16u);
}

// ---- Use from several threads ----

TEST_F(CryptoProviderTest, ServesSeveralThreadsAtOnce) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    // Each thread increments only its own slot, so the counters need no lock.
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Each thread uses its own key, filled with its index, and its own cipher object. The
            // provider itself is shared.
            const Bytes key(32, static_cast<std::uint8_t>(t));
            const Bytes nonce(12, 0x07);
            const auto cipher = crypto.aesGcm(key);
            for (int i = 0; i < ROUNDS; ++i) {
                // Message sizes run from 100 to 299 bytes across the rounds.
                const Bytes message(100 + i, static_cast<std::uint8_t>(i));
                // Sealing and opening with the same nonce and second argument must return the
                // original message.
                const auto opened = cipher->open(nonce, key, cipher->seal(nonce, key, message));
                const auto shared = crypto.x25519(fromHex(ALICE_PRIVATE), fromHex(BOB_PUBLIC));
                const bool ok = opened == message && shared && hex(shared->span()) == ALICE_BOB_SHARED &&
                                hex(sha256(crypto, ascii("abc"))) ==
                                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
                                crypto.hmacSha256(key, message).size() == 32;
                if (!ok) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Comparing the whole vector shows which thread failed, if any did.
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
}

}  // namespace
}  // namespace twn::core::crypto
