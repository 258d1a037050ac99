/*
 * Tests the Noise XX handshake in NoiseXx and its SymmetricState against published vectors and
 * against altered, truncated and degenerate input. Most tests build a Pair of initiator and
 * responder with fixed keys. They drive the three handshake messages strictly in order through the
 * write and read step functions, each step continuing from the state the previous one left.
 * Expected failures arrive as HandshakeAbort carrying a handshake_failure alternative. The wipe
 * tests use a RecordingCryptoProvider that counts issued secrets, unwiped secrets and live
 * ciphers, so destroying a handshake can be shown to leave none unwiped.
 */
#include "core/channel/NoiseXx.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/channel/ChannelTestSupport.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/channel/Nonce.hpp"
#include "core/crypto/Hex.hpp"
#include "support/RecordingCryptoProvider.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto::testing::allZero;
using crypto::testing::fromHex;
using test::realCrypto;

// Runs fn and passes only if it throws a HandshakeAbort whose failure holds the Failure
// alternative. Returning normally records a test failure, and any other exception type is not
// caught here and propagates.
template <class Failure, class Fn>
void expectAbort(Fn&& fn) {
    try {
        fn();
        ADD_FAILURE() << "no HandshakeAbort";
    } catch (const HandshakeAbort& abort) {
        EXPECT_TRUE(std::holds_alternative<Failure>(abort.failure())) << toString(abort.failure());
    }
}

/// Two sides with fixed keys, for tests that drive the steps themselves.
struct Pair {
    // The key fields are declared before initiator and responder, so they are already built when
    // these initializers read them. Both sides default to the same prologue, and the third
    // argument lets a test make them disagree.
    explicit Pair(const crypto::CryptoProvider& crypto, const Bytes& prologue = fromHex("01020304"),
                  const Bytes& responderPrologue = fromHex("01020304"))
        : initiator(crypto, initStatic, crypto.x25519PublicKey(initStatic), initEphemeral, prologue),
          responder(crypto, respStatic, crypto.x25519PublicKey(respStatic), respEphemeral, responderPrologue) {}

    // These are fixed 32-byte private keys, each a single repeated byte, so every run produces the
    // same messages. Only the static keys have their public halves derived in the initializers
    // above.
    Bytes initStatic = Bytes(32, 0x11);
    Bytes initEphemeral = Bytes(32, 0x22);
    Bytes respStatic = Bytes(32, 0x33);
    Bytes respEphemeral = Bytes(32, 0x44);
    NoiseXx initiator;
    NoiseXx responder;
};

// Each vector supplies keys, prologues and a message list. Entries 0 to 2 are the three handshake
// messages, checked in both directions against the given ciphertext; entries from 3 on are
// transport messages sealed with the split keys.
TEST(NoiseXx, ReproducesThePublishedVectorsByteForByte) {
    std::ifstream file(std::string(TWN_TEST_DATA_DIR) + "/noise/xx_25519_aesgcm_sha256.json");
    ASSERT_TRUE(file) << "test vectors missing";
    const auto vectors = nlohmann::json::parse(file).at("vectors");
    ASSERT_EQ(vectors.size(), 2u);
    const auto& crypto = realCrypto();

    for (const auto& v : vectors) {
        SCOPED_TRACE(v.at("source").get<std::string>());
        // The vectors only apply if they name the same protocol that SymmetricState hashes at its
        // start.
        ASSERT_EQ(v.at("protocol_name").get<std::string>(), SymmetricState::PROTOCOL_NAME);
        auto hex = [&](const char* key) { return fromHex(v.at(key).get<std::string>()); };
        const Bytes initStatic = hex("init_static");
        const Bytes respStatic = hex("resp_static");
        NoiseXx initiator(crypto, initStatic, crypto.x25519PublicKey(initStatic), hex("init_ephemeral"),
                          hex("init_prologue"));
        NoiseXx responder(crypto, respStatic, crypto.x25519PublicKey(respStatic), hex("resp_ephemeral"),
                          hex("resp_prologue"));

        const auto& messages = v.at("messages");
        ASSERT_GE(messages.size(), 4u);
        auto payload = [&](std::size_t i) { return fromHex(messages.at(i).at("payload").get<std::string>()); };
        auto ciphertext = [&](std::size_t i) { return fromHex(messages.at(i).at("ciphertext").get<std::string>()); };

        EXPECT_EQ(initiatorWrite1(initiator, payload(0)), ciphertext(0));
        EXPECT_EQ(responderRead1(responder, ciphertext(0)), payload(0));
        EXPECT_EQ(responderWrite2(responder, payload(1)), ciphertext(1));
        EXPECT_EQ(initiatorRead2(initiator, ciphertext(1)), payload(1));
        EXPECT_EQ(initiatorWrite3(initiator, payload(2)), ciphertext(2));
        EXPECT_EQ(responderRead3(responder, ciphertext(2)), payload(2));

        EXPECT_EQ(initiator.remoteStatic(), responder.staticPublic());
        EXPECT_EQ(responder.remoteStatic(), initiator.staticPublic());
        const TransportKeys initiatorKeys = initiator.split();
        const TransportKeys responderKeys = responder.split();
        EXPECT_EQ(initiatorKeys.handshakeHash, responderKeys.handshakeHash);
        // The handshake hash is optional in a vector; when present it is compared with the
        // initiator's, whose equality with the responder's is checked just above.
        if (v.contains("handshake_hash")) {
            const Bytes expected = hex("handshake_hash");
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), initiatorKeys.handshakeHash.begin(),
                                   initiatorKeys.handshakeHash.end()));
        }

        // Transport messages alternate, the responder first; each direction counts its own nonces.
        const auto toInitiator = crypto.aesGcm(responderKeys.responderToInitiator.span());
        // Four ciphers are built: each direction's sealer comes from one side's split key and its
        // opener from the other side's. A match in both checks therefore proves that both sides
        // derived the same keys.
        const auto fromResponder = crypto.aesGcm(initiatorKeys.responderToInitiator.span());
        const auto toResponder = crypto.aesGcm(initiatorKeys.initiatorToResponder.span());
        const auto fromInitiator = crypto.aesGcm(responderKeys.initiatorToResponder.span());
        std::uint64_t counters[2] = {0, 0};
        for (std::size_t i = 3; i < messages.size(); ++i) {
            SCOPED_TRACE("transport message " + std::to_string(i));
            // Worked: index 3 is odd, so the responder sends it at nonce 0. Index 4 is the
            // initiator's first, also at nonce 0, and index 5 is the responder's second, at nonce
            // 1.
            const bool byResponder = i % 2 == 1;
            auto& counter = counters[byResponder ? 1 : 0];
            const auto iv = nonce(counter++);
            auto& sealer = byResponder ? *toInitiator : *toResponder;
            auto& opener = byResponder ? *fromResponder : *fromInitiator;
            EXPECT_EQ(sealer.seal(iv, {}, payload(i)), ciphertext(i));
            EXPECT_EQ(opener.open(iv, {}, ciphertext(i)), payload(i));
        }
    }
}

TEST(NoiseXx, StartsFromTheProtocolNamePaddedToHashLength) {
    const SymmetricState state(realCrypto());
    Bytes expected(SymmetricState::PROTOCOL_NAME.begin(), SymmetricState::PROTOCOL_NAME.end());
    // A protocol name of at most 32 bytes is zero-padded rather than hashed; this assertion pins
    // that case at 28 bytes, padded to the 32-byte SHA-256 length for both h and ck.
    ASSERT_EQ(expected.size(), 28u);
    expected.resize(32, 0);
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), state.handshakeHash().begin(), state.handshakeHash().end()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), state.chainingKey().begin(), state.chainingKey().end()));
    EXPECT_FALSE(state.hasKey());
    EXPECT_EQ(state.nonceCounter(), 0u);
}

TEST(NoiseXx, NonceIsFourZeroBytesThenTheBigEndianCounter) {
    struct Case {
        std::string_view name;
        std::uint64_t counter;
        Bytes expected;
    };
    // Worked: counter 0x100000000 becomes four zero bytes, then 00 00 00 01 00 00 00 00, giving 12
    // bytes in all.
    const Case cases[] = {
        {"zero", 0, fromHex("000000000000000000000000")},
        {"one", 1, fromHex("000000000000000000000001")},
        {"2^32", 0x100000000ULL, fromHex("000000000000000100000000")},
        {"limit of the record layer", 0xFFFFFFFFULL, fromHex("0000000000000000ffffffff")},
        {"all 64 bits", 0x0102030405060708ULL, fromHex("000000000102030405060708")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = nonce(c.counter);
        EXPECT_EQ(Bytes(n.begin(), n.end()), c.expected);
    }
}

TEST(NoiseXx, EncryptWithoutKeyPassesThroughButStillChangesHash) {
    const auto& crypto = realCrypto();
    SymmetricState state(crypto);
    const auto before = state.handshakeHash();
    // Without a key, encryptAndHash returns the plaintext unchanged yet still mixes it into h. The
    // new h is SHA-256 of the old h followed by the plaintext, which for empty input is SHA-256 of
    // the old h alone.
    EXPECT_TRUE(state.encryptAndHash({}).empty());
    EXPECT_EQ(Bytes(state.handshakeHash().begin(), state.handshakeHash().end()), crypto::sha256(crypto, before));

    const Bytes text = fromHex("cafe");
    EXPECT_EQ(state.encryptAndHash(text), text);
    EXPECT_EQ(state.decryptAndHash(text), text);
    // No encryption took place, so no nonce was consumed.
    EXPECT_EQ(state.nonceCounter(), 0u);
}

TEST(NoiseXx, MixKeyWipesItsInputAndRestartsTheNonce) {
    const auto& crypto = realCrypto();
    SymmetricState state(crypto);
    auto first = crypto::SecretBytes::copyOf(Bytes(32, 0x5a));
    state.mixKey(first);
    // mixKey zeroes the SecretBytes it is handed, so the caller's key material does not outlive
    // the call.
    EXPECT_TRUE(allZero(first.span()));
    ASSERT_TRUE(state.hasKey());
    (void)state.encryptAndHash(fromHex("00"));
    EXPECT_EQ(state.nonceCounter(), 1u);

    auto second = crypto::SecretBytes::copyOf(Bytes(32, 0xa5));
    state.mixKey(second);
    EXPECT_TRUE(allZero(second.span()));
    // A newly mixed key restarts the counter at 0 instead of continuing from the previous key's 1.
    EXPECT_EQ(state.nonceCounter(), 0u);
}

TEST(NoiseXx, DegenerateRemoteKeyAbortsTheHandshake) {
    struct Case {
        std::string_view name;
        Bytes remoteEphemeral;
    };
    const Case cases[] = {
        {"all-zero key", Bytes(32, 0)},
        {"low-order point of order 8", fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(realCrypto());
        // Message 1 carries only the initiator's ephemeral key, so reading a bad one still
        // succeeds with an empty payload. The abort comes at responderWrite2, where a DH with that
        // key is computed.
        EXPECT_TRUE(responderRead1(pair.responder, c.remoteEphemeral).empty());
        expectAbort<handshake_failure::DegenerateKey>([&] { (void)responderWrite2(pair.responder, {}); });
    }
    Pair pair(realCrypto());
    // A 31-byte public key, one short of the 32 bytes X25519 takes, is also reported by dh as
    // DegenerateKey.
    expectAbort<handshake_failure::DegenerateKey>([&] { (void)pair.initiator.dh(pair.initEphemeral, Bytes(31, 9)); });
}

TEST(NoiseXx, AlteredMessageFailsToDecrypt) {
    // Any change to message 2 or 3, or a prologue the two sides disagree on, must stop the reader.
    struct Case {
        std::string_view name;
        int message;
        std::size_t flipAt;
        bool samePrologue;
    };
    // Worked layout of message 2 with a 16-byte payload: bytes 0 to 31 are the responder's
    // ephemeral key and 32 to 79 its encrypted static key with tag, so 40 lies inside it and 79 is
    // its last tag byte. The encrypted payload starts at 80. Message 3 starts with the encrypted
    // static key at byte 0.
    const Case cases[] = {
        {"message 2 ephemeral key", 2, 0, true},        {"message 2 encrypted static key", 2, 40, true},
        {"message 2 static key tag", 2, 79, true},      {"message 2 payload", 2, 80, true},
        {"message 3 encrypted static key", 3, 0, true}, {"message 3 payload tag", 3, 63, true},
        {"different prologues", 2, SIZE_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both prologues are mixed into h at the start. With 0102 against 0103 the hashes differ,
        // so the initiator's first decryption in message 2 fails even though no byte is flipped.
        Pair pair(realCrypto(), fromHex("0102"), c.samePrologue ? fromHex("0102") : fromHex("0103"));
        const Bytes payload(16, 0x77);
        (void)responderRead1(pair.responder, initiatorWrite1(pair.initiator, {}));
        Bytes message2 = responderWrite2(pair.responder, payload);
        if (c.message == 2) {
            // SIZE_MAX marks the case that flips nothing.
            if (c.flipAt != SIZE_MAX) message2.at(c.flipAt) ^= 0x01;
            expectAbort<handshake_failure::DecryptionFailed>([&] { (void)initiatorRead2(pair.initiator, message2); });
            continue;
        }
        (void)initiatorRead2(pair.initiator, message2);
        Bytes message3 = initiatorWrite3(pair.initiator, payload);
        // Here the top bit is flipped; any single changed bit makes the tag check fail.
        message3.at(c.flipAt) ^= 0x80;
        expectAbort<handshake_failure::DecryptionFailed>([&] { (void)responderRead3(pair.responder, message3); });
        if (c.flipAt >= NoiseXx::ENCRYPTED_KEY_LENGTH) {
            // The failed payload still used up its nonce under the key that se made.
            EXPECT_EQ(pair.responder.state().nonceCounter(), 1u);
        }
    }
}

TEST(NoiseXx, MessageTooShortForItsTokensIsMalformed) {
    Pair pair(realCrypto());
    // 31 bytes cannot hold the 32-byte ephemeral key that message 1 must carry.
    expectAbort<handshake_failure::Malformed>([&] { (void)responderRead1(pair.responder, Bytes(31, 9)); });

    (void)responderRead1(pair.responder, initiatorWrite1(pair.initiator, {}));
    const Bytes message2 = responderWrite2(pair.responder, {});
    // With an empty payload, message 2 is 32 ephemeral bytes, 48 for the encrypted static key and
    // tag, and 16 for the payload tag. Cutting it to 79 bytes leaves the static key one byte
    // short, which is reported as Malformed rather than as a failed decryption.
    ASSERT_EQ(message2.size(), 32u + 48u + 16u);
    const Bytes cut(message2.begin(), message2.begin() + 79);
    expectAbort<handshake_failure::Malformed>([&] { (void)initiatorRead2(pair.initiator, cut); });
}

TEST(NoiseXx, WipeClearsEphemeralChainingAndCipherKeysButKeepsTheHash) {
    Pair pair(realCrypto());
    (void)responderRead1(pair.responder, initiatorWrite1(pair.initiator, {}));
    (void)initiatorRead2(pair.initiator, responderWrite2(pair.responder, {}));
    const auto hash = pair.initiator.state().handshakeHash();
    ASSERT_TRUE(pair.initiator.state().hasKey());

    // After message 2 the initiator holds a chaining key and a cipher key. wipe zeroes those and
    // the ephemeral private key but leaves h, as the last check confirms.
    pair.initiator.wipe();
    EXPECT_TRUE(allZero(pair.initiator.ephemeralPrivate()));
    EXPECT_TRUE(allZero(pair.initiator.state().chainingKey()));
    EXPECT_TRUE(allZero(pair.initiator.state().cipherKey()));
    EXPECT_EQ(pair.initiator.state().handshakeHash(), hash);
}

TEST(NoiseXx, EverySecretIsWipedWhenTheHandshakeStateGoesAway) {
    struct Case {
        std::string_view name;
        int stopAfter;
    };
    const Case cases[] = {
        {"complete handshake and split", 4}, {"abandoned after message 2", 2}, {"failed on a forged message 3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh provider is made for each case, so its counters cover only that case's
        // handshake.
        test::RecordingCryptoProvider crypto;
        {
            Pair pair(crypto);
            (void)responderRead1(pair.responder, initiatorWrite1(pair.initiator, {}));
            (void)initiatorRead2(pair.initiator, responderWrite2(pair.responder, {}));
            if (c.stopAfter >= 3) {
                Bytes message3 = initiatorWrite3(pair.initiator, {});
                // Flipping the last byte alters message 3's final tag, so responderRead3 aborts;
                // the abort is swallowed because only the cleanup is under test.
                if (c.stopAfter == 3) message3.back() ^= 1;
                try {
                    (void)responderRead3(pair.responder, message3);
                } catch (const HandshakeAbort&) {
                }
            }
            if (c.stopAfter == 4) {
                // TransportKeys hold secrets too; being declared in this inner block, they are
                // destroyed before the counters are read.
                const TransportKeys keys = pair.responder.split();
                EXPECT_FALSE(allZero(keys.initiatorToResponder.span()));
            }
        }
        // The counters are read after the Pair has left scope, so they measure what the
        // destructors wiped: some secrets were issued, none remain unwiped, and no cipher is still
        // alive.
        EXPECT_GT(crypto.secretsHandedOut(), 0u);
        EXPECT_EQ(crypto.secretsNotWiped(), 0u);
        EXPECT_EQ(crypto.liveCiphers(), 0u);
    }
}

// Stops after message 2, with both sides holding live secrets in the coroutine frame. It then
// waits on a 24-hour timer that the test never lets expire, so the Pair goes away only when the
// frame is destroyed.
asio::awaitable<void> handshakeThatNeverFinishes(const crypto::CryptoProvider& crypto, bool* suspended) {
    Pair pair(crypto);
    (void)responderRead1(pair.responder, initiatorWrite1(pair.initiator, {}));
    (void)initiatorRead2(pair.initiator, responderWrite2(pair.responder, {}));
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
    *suspended = true;
    co_await never.async_wait(asio::use_awaitable);
}

TEST(NoiseXx, SecretsAreWipedWhenASuspendedHandshakeIsDestroyed) {
    test::RecordingCryptoProvider crypto;
    bool suspended = false;
    {
        test::TestLoop loop;
        auto handshake = loop.start(handshakeThatNeverFinishes(crypto, &suspended));
        loop.idle();
        ASSERT_TRUE(suspended);
        // Secrets are still live while suspended, so the final zero count comes from tearing down
        // the frame, not from never having issued them.
        EXPECT_GT(crypto.secretsNotWiped(), 0u);
    }
    // Leaving the block destroyed the TestLoop, and with it the suspended coroutine frame and the
    // Pair inside it.
    EXPECT_EQ(crypto.secretsNotWiped(), 0u);
    EXPECT_EQ(crypto.liveCiphers(), 0u);
}

}  // namespace
}  // namespace twn::core::channel
