// The two AES-256-GCM implementations against each other, and how the provider picks one.

#include "core/crypto/AesGcm.hpp"

#include "core/crypto/Hex.hpp"
#include "core/crypto/IpsecMbAesGcm.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace twn::core::crypto {
namespace {

using testing::allZero;

// 256 * 1024 = 262144 bytes, the longest text sealed in these checks.
constexpr std::size_t LARGEST_RECORD = 256 * 1024;

// Each byte is the low 8 bits of one generator output. A fixed seed therefore reproduces the same
// bytes, and a failing length can be rerun.
Bytes randomBytesFrom(std::mt19937& random, std::size_t size) {
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Two providers, each forced to one AES-GCM implementation. Every test in this fixture is skipped
// when libipsec-mb is not built in.
class BothImplementations : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ipsecMbAesGcmBuiltIn()) GTEST_SKIP() << "built without libipsec-mb";
    }

    OpenSslCryptoProvider openSsl_{AesGcmImplementation::openSsl};
    OpenSslCryptoProvider ipsecMb_{AesGcmImplementation::ipsecMb};
};

// Lengths around the block and the library's vector widths, then random ones up to a whole record;
// the text sits at a random offset of a larger buffer, as records do in the channel's buffers.
TEST_F(BothImplementations, WhatOneSealsTheOtherOpensAndAFlippedBitFailsInBoth) {
    std::mt19937 random(20261214);
    std::vector<std::size_t> lengths = {0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 511, 4096, LARGEST_RECORD};
    // Besides the fixed edge lengths, 12 random lengths fall anywhere from 0 to 262144 and 12 fall
    // below 1024.
    for (int i = 0; i < 12; ++i) lengths.push_back(random() % (LARGEST_RECORD + 1));
    for (int i = 0; i < 12; ++i) lengths.push_back(random() % 1024);

    const Bytes key = randomBytesFrom(random, 32);
    // Both ciphers get the same key, so each can open what the other sealed.
    const auto openSslCipher = openSsl_.aesGcm(key);
    const auto ipsecMbCipher = ipsecMb_.aesGcm(key);
    struct Direction {
        const char* name;
        AesGcm& sealer;
        AesGcm& opener;
    };
    const Direction directions[] = {{"OpenSSL seals", *openSslCipher, *ipsecMbCipher},
                                    {"ipsec-mb seals", *ipsecMbCipher, *openSslCipher}};

    for (const auto length : lengths) {
        const Bytes nonce = randomBytesFrom(random, AesGcm::NONCE_SIZE);
        const Bytes associatedData = randomBytesFrom(random, random() % 64);
        const std::size_t offset = random() % 16;
        // framed holds offset bytes of noise before the text and 3 bytes after it. For example,
        // offset 5 and length 16 give a 24-byte buffer whose text is bytes 5 to 20, and the range
        // form must read only those bytes.
        const Bytes framed = randomBytesFrom(random, offset + length + 3);
        const Bytes plaintext(framed.begin() + static_cast<std::ptrdiff_t>(offset),
                              framed.begin() + static_cast<std::ptrdiff_t>(offset + length));
        // Both directions use the same key, nonce and associated data, so the second output is
        // compared against the first.
        std::optional<Bytes> firstSealed;
        for (const auto& d : directions) {
            SCOPED_TRACE(d.name);
            SCOPED_TRACE("length " + std::to_string(length) + ", associated data " +
                         std::to_string(associatedData.size()));
            const Bytes sealed = d.sealer.seal(nonce, associatedData, framed, offset, length);
            // Both implementations compute the one function, so they agree byte for byte.
            if (firstSealed) {
                EXPECT_EQ(sealed, *firstSealed);
            }
            firstSealed = sealed;
            EXPECT_EQ(d.opener.open(nonce, associatedData, sealed), plaintext);

            Bytes badTag = sealed;
            // sealed is the ciphertext followed by the tag, so the tag starts at index length. One
            // random bit inside the tag is flipped.
            badTag[length + random() % AesGcm::TAG_SIZE] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            Bytes badText = sealed;
            // A zero-length text has no ciphertext byte to flip, so badText then equals sealed and
            // is not tested.
            if (length > 0) badText[random() % length] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            Bytes badAssociatedData = associatedData;
            // An empty associated data can only be altered by adding to it, so a zero byte is
            // appended.
            if (badAssociatedData.empty()) {
                badAssociatedData.push_back(0);
            } else {
                badAssociatedData[random() % badAssociatedData.size()] ^=
                    static_cast<std::uint8_t>(1u << (random() % 8));
            }
            // Each tampered form must be refused by both ciphers, not only by the one expected to
            // open it.
            for (AesGcm* cipher : {&d.sealer, &d.opener}) {
                EXPECT_FALSE(cipher->open(nonce, associatedData, badTag).has_value());
                if (length > 0) {
                    EXPECT_FALSE(cipher->open(nonce, associatedData, badText).has_value());
                }
                EXPECT_FALSE(cipher->open(nonce, badAssociatedData, sealed).has_value());
            }
        }
    }
}

// A channel's ciphers are made on one thread and used on others; each thread has its own manager,
// and the key schedule made on the first serves them all.
TEST_F(BothImplementations, CiphersMadeOnOneThreadWorkOnSeveralAtOnce) {
    // All ciphers are created on the main thread, each thread using its own key (every byte is t +
    // 1), and the threads then seal and open at the same time. Results go into per-thread slots,
    // so the threads share no counter.
    constexpr int THREADS = 4;
    std::vector<std::unique_ptr<AesGcm>> sealers;
    std::vector<std::unique_ptr<AesGcm>> openers;
    for (int t = 0; t < THREADS; ++t) {
        const Bytes key(32, static_cast<std::uint8_t>(t + 1));
        sealers.push_back(ipsecMb_.aesGcm(key));
        openers.push_back(openSsl_.aesGcm(key));
    }
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            Bytes nonce(12);
            for (std::uint8_t round = 0; round < 40; ++round) {
                // Byte 0 of the nonce is the round, so each round in a thread uses a fresh nonce,
                // and the message length 4096 + round varies too.
                nonce[0] = round;
                const Bytes message(4096 + round, static_cast<std::uint8_t>(t));
                const Bytes sealed = sealers[t]->seal(nonce, {}, message);
                if (openers[t]->open(nonce, {}, sealed) != message) ++failures[t];
                if (sealers[t]->open(nonce, {}, sealed) != message) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
}

// For its lifetime this object is the SecretBytes wipe observer, and it restores the previous
// observer when destroyed. Copying is deleted because two copies would both restore the same
// observer.
class WipedSizes : public SecretBytes::WipeObserver {
public:
    WipedSizes() : previous_(SecretBytes::setWipeObserver(this)) {}
    ~WipedSizes() { SecretBytes::setWipeObserver(previous_); }
    WipedSizes(const WipedSizes&) = delete;
    WipedSizes& operator=(const WipedSizes&) = delete;

    void wiped(std::span<const std::uint8_t> bytes) noexcept override {
        // Only spans that are all zero after the wipe are recorded, so a wipe that left key bytes
        // behind adds nothing and fails the count.
        if (allZero(bytes)) sizes.push_back(bytes.size());
    }

    std::vector<std::size_t> sizes;

private:
    SecretBytes::WipeObserver* previous_;
};

// The expanded key and hash key powers reveal the key, so they go the way of the key itself.
TEST_F(BothImplementations, IpsecMbKeyScheduleIsWipedWithTheCipher) {
    // The cipher seals once before the observer is installed. Only wipes caused by reset() are
    // therefore counted.
    auto cipher = ipsecMb_.aesGcm(Bytes(32, 0x42));
    (void)cipher->seal(Bytes(12), {}, Bytes(100));
    WipedSizes wipes;
    cipher.reset();
    // The schedule is far larger than the key: 15 round keys and the hash key powers.
    ASSERT_EQ(wipes.sizes.size(), 1u);
    // 15 round keys of 16 bytes are 240 bytes, so a single recorded wipe must cover more than
    // that.
    EXPECT_GT(wipes.sizes.front(), 15u * 16u);
}

// Only the exact string "openssl" forces OpenSSL. Unset, empty and unrecognised values such as
// "OpenSSL-ish" all fall back to the automatic choice, which is ipsec-mb only when it is built in
// and has its fast path on this CPU.
TEST(AesGcmChoice, OpenSslWhenAskedOtherwiseIpsecMbWhereTheCpuHasItsFastPath) {
    const auto automatic = ipsecMbAesGcmBuiltIn() && ipsecMbAesGcmFastOnThisCpu() ? AesGcmImplementation::ipsecMb
                                                                                  : AesGcmImplementation::openSsl;
    struct Case {
        const char* setting;
        AesGcmImplementation expected;
    };
    const Case cases[] = {
        {nullptr, automatic},
        {"openssl", AesGcmImplementation::openSsl},
        {"", automatic},
        {"OpenSSL-ish", automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        EXPECT_EQ(chooseAesGcmImplementation(c.setting), c.expected);
    }
}

// The setting is saved first and put back at the end. When it was unset before, it is left unset.
TEST(AesGcmChoice, ProviderFollowsTheEnvironment) {
    const char* before = std::getenv(AES_GCM_SETTING);
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ASSERT_EQ(setenv(AES_GCM_SETTING, "openssl", 1), 0);
    // A provider built with no argument reads the environment, so the forced value must show in
    // its choice.
    EXPECT_EQ(OpenSslCryptoProvider().aesGcmImplementation(), AesGcmImplementation::openSsl);
    ASSERT_EQ(unsetenv(AES_GCM_SETTING), 0);
    EXPECT_EQ(OpenSslCryptoProvider().aesGcmImplementation(), chooseAesGcmImplementation(nullptr));
    if (saved) setenv(AES_GCM_SETTING, saved->c_str(), 1);
}

}  // namespace
}  // namespace twn::core::crypto
