/*
 * A parameterised GoogleTest suite that runs the same AES-256-GCM checks on each implementation
 * the provider can hand out, skipping ipsec-mb when it is not built in. vectors() supplies known
 * answers for the correctness, tamper, range, in-place and key-copy tests, and providerWith keeps
 * one static provider per implementation that every test reuses. Together the checks fix the
 * cipher's contract: a 32-byte key, a 12-byte nonce, and a 16-byte tag after the ciphertext. A
 * refused open gives an empty optional or false and zeroes the output buffer, while misuse throws
 * with fixed texts.
 */
#include "core/crypto/AesGcm.hpp"

#include "core/crypto/Hex.hpp"
#include "core/crypto/IpsecMbAesGcm.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::crypto {
namespace {

using testing::allZero;
using testing::expectInvalidArgument;
using testing::fromHex;

// The 256-bit-key test cases 13 to 16 of McGrew and Viega's GCM paper.
struct Vector {
    std::string_view name;
    Bytes key;
    Bytes nonce;
    Bytes associatedData;
    Bytes plaintext;
    Bytes sealed;  // ciphertext followed by tag
};

// Cases 15 and 16 share this key and text. Case 16 takes the first 120 hex digits, which is 60
// bytes: three whole 16-byte blocks plus a partial block of 12.
const std::string_view KEY_15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const std::string_view PLAINTEXT_15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const std::string_view CIPHERTEXT_15 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";

// Appends back to a copy of front. It builds each expected sealed value as ciphertext followed by
// tag.
Bytes join(Bytes front, const Bytes& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// The table is a function-local static, built on the first call and then shared by every test.
const std::vector<Vector>& vectors() {
    static const std::vector<Vector> all = {
        {"case 13: nothing to seal", Bytes(32), Bytes(12), {}, {}, fromHex("530f8afbc74536b9a963b4f1c4cb738b")},
        {"case 14: one zero block",
         Bytes(32),
         Bytes(12),
         {},
         Bytes(16),
         fromHex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")},
        {"case 15: four blocks",
         fromHex(KEY_15),
         fromHex("cafebabefacedbaddecaf888"),
         {},
         fromHex(PLAINTEXT_15),
         join(fromHex(CIPHERTEXT_15), fromHex("b094dac5d93471bdec1a502270e3cc6c"))},
        {"case 16: partial block and associated data", fromHex(KEY_15), fromHex("cafebabefacedbaddecaf888"),
         fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), fromHex(PLAINTEXT_15.substr(0, 120)),
         join(fromHex(CIPHERTEXT_15.substr(0, 120)), fromHex("76fc6ece0f4e1768cddf8853bb2d551b"))},
    };
    return all;
}

// Each provider is a function-local static created on first use. The ipsec-mb provider is
// constructed only when it is asked for, which SetUp prevents in builds without it.
const OpenSslCryptoProvider& providerWith(AesGcmImplementation implementation) {
    static const OpenSslCryptoProvider openSsl(AesGcmImplementation::openSsl);
    if (implementation == AesGcmImplementation::openSsl) return openSsl;
    static const OpenSslCryptoProvider ipsecMb(AesGcmImplementation::ipsecMb);
    return ipsecMb;
}

// Gives the two instantiations readable names instead of index numbers.
std::string implementationName(const ::testing::TestParamInfo<AesGcmImplementation>& info) {
    return info.param == AesGcmImplementation::openSsl ? "OpenSsl" : "IpsecMb";
}

// Every behaviour below holds for each implementation the provider can hand out.
class AesGcmEach : public ::testing::TestWithParam<AesGcmImplementation> {
protected:
    void SetUp() override {
        if (GetParam() == AesGcmImplementation::ipsecMb && !ipsecMbAesGcmBuiltIn()) {
            GTEST_SKIP() << "built without libipsec-mb";
        }
    }

    const CryptoProvider& crypto() const { return providerWith(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Implementations, AesGcmEach,
                         ::testing::Values(AesGcmImplementation::openSsl, AesGcmImplementation::ipsecMb),
                         implementationName);

TEST_P(AesGcmEach, SealAndOpenMatchPublishedVectors) {
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v.name);
        const auto cipher = crypto().aesGcm(v.key);
        EXPECT_EQ(protocol::toLowercaseHex(cipher->seal(v.nonce, v.associatedData, v.plaintext)),
                  protocol::toLowercaseHex(v.sealed));
        EXPECT_EQ(cipher->open(v.nonce, v.associatedData, v.sealed), v.plaintext);
    }
}

// Every single-bit change of what the tag covers must be refused, and a refused open into the
// caller's buffer must leave nothing of the unauthenticated plaintext there.
TEST_P(AesGcmEach, OpenRefusesAnyFlippedBitAndLeavesOutputZeroed) {
    // For every vector, one bit is flipped in each part the tag covers, one part at a time. Each
    // change must be refused, and the cipher must still open the untouched original afterwards.
    enum class Part { Ciphertext, Tag, AssociatedData, Nonce };
    for (const auto& v : vectors()) {
        for (const auto part : {Part::Ciphertext, Part::Tag, Part::AssociatedData, Part::Nonce}) {
            Bytes nonce = v.nonce;
            Bytes associatedData = v.associatedData;
            Bytes sealed = v.sealed;
            // This is the sealed size minus the 16-byte tag: 0 for case 13 and 16 for case 14.
            const std::size_t ciphertextSize = sealed.size() - AesGcm::TAG_SIZE;
            switch (part) {
                case Part::Ciphertext:
                    // Case 13 has no ciphertext, so there is no byte to flip here.
                    if (ciphertextSize == 0) continue;
                    sealed[ciphertextSize / 2] ^= 0x10;
                    break;
                case Part::Tag:
                    sealed.back() ^= 0x01;
                    break;
                case Part::AssociatedData:
                    if (associatedData.empty()) {
                        associatedData.push_back(0);  // added data counts as much as changed data
                    } else {
                        associatedData.front() ^= 0x80;
                    }
                    break;
                case Part::Nonce:
                    nonce[11] ^= 0x01;
                    break;
            }
            SCOPED_TRACE(v.name);
            SCOPED_TRACE(static_cast<int>(part));
            const auto cipher = crypto().aesGcm(v.key);
            EXPECT_FALSE(cipher->open(nonce, associatedData, sealed).has_value());
            // The buffer is filled with 0xaa first, so finding zeros proves openInto cleared it
            // and did not merely leave it alone.
            Bytes out(ciphertextSize, 0xaa);
            EXPECT_FALSE(cipher->openInto(nonce, associatedData, sealed, out));
            EXPECT_TRUE(allZero(out));
            // The refusal leaves the cipher fit for the genuine message.
            EXPECT_EQ(cipher->open(v.nonce, v.associatedData, v.sealed), v.plaintext);
        }
    }
}

// The sizes cross the 16-byte block boundary on both sides and go past 65536. The sealed size must
// always be the text size plus 16.
TEST_P(AesGcmEach, SealThenOpenRoundTripsAcrossSizes) {
    const auto cipher = crypto().aesGcm(Bytes(32, 0x5a));
    const Bytes nonce(12, 0x01);
    const Bytes associatedData = {1, 2, 3};
    for (const std::size_t size : {0, 1, 15, 16, 17, 4096, 65537}) {
        SCOPED_TRACE(size);
        Bytes plaintext(size);
        for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7);
        const auto sealed = cipher->seal(nonce, associatedData, plaintext);
        EXPECT_EQ(sealed.size(), size + AesGcm::TAG_SIZE);
        EXPECT_EQ(cipher->open(nonce, associatedData, sealed), plaintext);
    }
}

// 15 bytes cannot hold a 16-byte tag, so the open is refused without throwing even though the
// 11-byte nonce would otherwise raise "nonce must be 12 bytes". The range form takes 15 bytes at
// offset 3 of a 40-byte buffer and must give the same result.
TEST_P(AesGcmEach, OpenTooShortForTagGivesNothingBeforeCheckingNonce) {
    const auto cipher = crypto().aesGcm(Bytes(32));
    const Bytes badNonce(11);
    const Bytes fifteen(15);
    EXPECT_FALSE(cipher->open(badNonce, {}, fifteen).has_value());
    EXPECT_FALSE(cipher->open(badNonce, {}, Bytes(40), 3, 15).has_value());
    Bytes out(3, 0xaa);
    EXPECT_FALSE(cipher->openInto(badNonce, {}, fifteen, out));
    EXPECT_TRUE(allZero(out));
}

// Case 13's sealed value is only a tag. Opening it must give a present but empty result, which is
// distinct from a refusal (no value).
TEST_P(AesGcmEach, OpenOfBareValidTagGivesEmptyPlaintext) {
    const auto& v = vectors().front();
    const auto opened = crypto().aesGcm(v.key)->open(v.nonce, {}, v.sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
}

// Keys of 0, 16, 31 and 33 bytes are rejected, and so are nonces of any length other than 12. The
// output size must also match exactly: sealing 4 bytes needs 20, and opening 20 bytes needs 4, so
// a 10-byte output is wrong for both.
TEST_P(AesGcmEach, RejectsMisuseWithFixedTexts) {
    for (const std::size_t size : {0, 16, 31, 33}) {
        expectInvalidArgument([&] { (void)crypto().aesGcm(Bytes(size)); }, "key must be 32 bytes");
    }
    const auto cipher = crypto().aesGcm(Bytes(32));
    for (const std::size_t size : {0, 8, 11, 13, 16}) {
        SCOPED_TRACE(size);
        const Bytes nonce(size);
        expectInvalidArgument([&] { (void)cipher->open(nonce, {}, Bytes(16)); }, "nonce must be 12 bytes");
        expectInvalidArgument([&] { (void)cipher->seal(nonce, {}, Bytes(4)); }, "nonce must be 12 bytes");
        // The nonce is checked before the range, which here lies outside the array as well.
        expectInvalidArgument([&] { (void)cipher->open(nonce, {}, Bytes(16), 1, 16); }, "nonce must be 12 bytes");
    }
    const Bytes nonce(12);
    Bytes out(10);
    expectInvalidArgument([&] { cipher->sealInto(nonce, {}, Bytes(4), out); }, "output must be plaintext size + 16");
    expectInvalidArgument([&] { (void)cipher->openInto(nonce, {}, Bytes(20), out); },
                          "output must be sealed size - 16");
}

// Case 16 is embedded with 3 leading bytes and 1 trailing byte of 9s, and its sealed value with 2
// leading bytes and 1 trailing byte of 7s. The range forms must give exactly the vector's result.
// An offset plus count past the buffer's end throws std::out_of_range.
TEST_P(AesGcmEach, RangeFormsUseExactlyTheRange) {
    const auto& v = vectors()[3];
    const auto cipher = crypto().aesGcm(v.key);
    Bytes framedPlaintext = {9, 9, 9};
    framedPlaintext.insert(framedPlaintext.end(), v.plaintext.begin(), v.plaintext.end());
    framedPlaintext.push_back(9);
    EXPECT_EQ(cipher->seal(v.nonce, v.associatedData, framedPlaintext, 3, v.plaintext.size()), v.sealed);

    Bytes framedSealed = {7, 7};
    framedSealed.insert(framedSealed.end(), v.sealed.begin(), v.sealed.end());
    framedSealed.push_back(7);
    EXPECT_EQ(cipher->open(v.nonce, v.associatedData, framedSealed, 2, v.sealed.size()), v.plaintext);

    EXPECT_THROW((void)cipher->seal(v.nonce, v.associatedData, framedPlaintext, 4, framedPlaintext.size()),
                 std::out_of_range);
    EXPECT_THROW((void)cipher->open(v.nonce, v.associatedData, framedSealed, 3, framedSealed.size()),
                 std::out_of_range);
}

// The buffer holds the plaintext followed by 16 spare bytes. sealInto overwrites the plaintext
// with ciphertext and puts the tag after it, and openInto then reads the whole buffer and writes
// the plaintext back over its front part.
TEST_P(AesGcmEach, SealsAndOpensInPlace) {
    const auto& v = vectors()[2];
    const auto cipher = crypto().aesGcm(v.key);
    Bytes buffer = v.plaintext;
    buffer.resize(v.plaintext.size() + AesGcm::TAG_SIZE);
    cipher->sealInto(v.nonce, v.associatedData, std::span(buffer).first(v.plaintext.size()), buffer);
    EXPECT_EQ(buffer, v.sealed);
    ASSERT_TRUE(cipher->openInto(v.nonce, v.associatedData, buffer, std::span(buffer).first(v.plaintext.size())));
    EXPECT_TRUE(std::equal(v.plaintext.begin(), v.plaintext.end(), buffer.begin()));
}

// The caller's key is zeroed right after the cipher is made, and the results must still match the
// vector, so the cipher must not depend on the caller's buffer.
TEST_P(AesGcmEach, KeepsItsOwnCopyOfTheKey) {
    const auto& v = vectors()[2];
    Bytes key = v.key;
    const auto cipher = crypto().aesGcm(key);
    std::fill(key.begin(), key.end(), 0);
    EXPECT_EQ(cipher->seal(v.nonce, v.associatedData, v.plaintext), v.sealed);
    EXPECT_EQ(cipher->open(v.nonce, v.associatedData, v.sealed), v.plaintext);
}

// One instance serves a whole channel direction: many messages, seals and opens interleaved.
TEST_P(AesGcmEach, ManyMessagesOnOneInstanceStayIndependent) {
    // The sealer and opener are separate instances with the same key, so each must open the
    // other's output and seal identically.
    const auto sealer = crypto().aesGcm(Bytes(32, 0x11));
    const auto opener = crypto().aesGcm(Bytes(32, 0x11));
    // The counter is the last nonce byte and also sets the message's length and value, from 0 to
    // 49. Every message therefore differs, including an empty first one.
    for (std::uint8_t counter = 0; counter < 50; ++counter) {
        Bytes nonce(12);
        nonce[11] = counter;
        const Bytes message(counter, counter);
        const auto sealed = sealer->seal(nonce, {}, message);
        EXPECT_EQ(opener->open(nonce, {}, sealed), message);
        EXPECT_EQ(sealer->open(nonce, {}, sealed), message);
        EXPECT_EQ(opener->seal(nonce, {}, message), sealed);
    }
}

}  // namespace
}  // namespace twn::core::crypto
