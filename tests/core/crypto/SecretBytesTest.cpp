/*
 * Checks SecretBytes as a move-only buffer that starts zeroed or copied and is zeroed in place
 * whenever it is given up. That happens through an explicit wipe, destruction, or being
 * overwritten by move assignment, and each is reported to the process's wipe observer. WipeLog
 * installs itself as that observer and restores the previous one when it goes. The last test uses
 * the recording provider to count handed-out secrets until each is wiped.
 */
#include "core/crypto/SecretBytes.hpp"

#include "core/crypto/Hex.hpp"
#include "support/RecordingCryptoProvider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace twn::core::crypto {
namespace {

using testing::allZero;

static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(!std::is_copy_assignable_v<SecretBytes>);
// Moves must not throw, so containers can relocate secrets by moving instead of copying.
static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);
static_assert(std::is_nothrow_move_assignable_v<SecretBytes>);

// Remembers each wiped buffer's address and whether it was all zero when reported.
class WipeLog : public SecretBytes::WipeObserver {
public:
    // setWipeObserver returns the observer it replaces. Restoring it in the destructor lets logs
    // and recording providers nest.
    WipeLog() : previous_(SecretBytes::setWipeObserver(this)) {}
    ~WipeLog() { SecretBytes::setWipeObserver(previous_); }

    void wiped(std::span<const std::uint8_t> bytes) noexcept override {
        // The zero flag is taken when the report arrives, so a report sent before zeroing would be
        // logged as false.
        entries.push_back({bytes.data(), bytes.size(), allZero(bytes)});
    }

    struct Entry {
        const std::uint8_t* address;
        std::size_t size;
        bool zero;
    };
    std::vector<Entry> entries;

private:
    SecretBytes::WipeObserver* previous_;
};

TEST(SecretBytes, HoldsZerosOrACopy) {
    const SecretBytes zeros(5);
    EXPECT_EQ(zeros.size(), 5u);
    EXPECT_TRUE(allZero(zeros.span()));

    std::vector<std::uint8_t> source = {1, 2, 3};
    const auto copy = SecretBytes::copyOf(source);
    source[0] = 9;
    EXPECT_EQ(std::vector<std::uint8_t>(copy.begin(), copy.end()), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(SecretBytes().empty());
    EXPECT_TRUE(SecretBytes::copyOf({}).empty());
}

TEST(SecretBytes, WipeZeroesInPlaceAndKeepsSize) {
    auto secret = SecretBytes::copyOf(std::vector<std::uint8_t>{1, 2, 3, 4});
    const auto* address = secret.data();
    // The log is installed only after the secret is built, so its single entry comes from wipe().
    WipeLog log;
    secret.wipe();
    EXPECT_EQ(secret.size(), 4u);
    // Wiping keeps the same buffer, and its size, rather than releasing it.
    EXPECT_EQ(secret.data(), address);
    EXPECT_TRUE(allZero(secret.span()));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].address, address);
    EXPECT_TRUE(log.entries[0].zero);
}

TEST(SecretBytes, DestructionWipesBeforeReleasing) {
    WipeLog log;
    const std::uint8_t* address = nullptr;
    {
        const auto secret = SecretBytes::copyOf(std::vector<std::uint8_t>{7, 7, 7});
        address = secret.data();
    }
    ASSERT_EQ(log.entries.size(), 1u);
    // The report names the buffer's address and full size with the bytes already zero, so zeroing
    // happens before the memory is released.
    EXPECT_EQ(log.entries[0].address, address);
    EXPECT_EQ(log.entries[0].size, 3u);
    EXPECT_TRUE(log.entries[0].zero);
}

TEST(SecretBytes, MoveHandsOverTheOneBufferAndAssignmentWipesTheOld) {
    WipeLog log;
    auto first = SecretBytes::copyOf(std::vector<std::uint8_t>{1, 2});
    const auto* firstAddress = first.data();
    // Move construction takes over the same buffer, so nothing is wiped and the source is left
    // empty.
    SecretBytes moved(std::move(first));
    EXPECT_EQ(moved.data(), firstAddress);
    EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(log.entries.empty());

    auto second = SecretBytes::copyOf(std::vector<std::uint8_t>{3, 4, 5});
    const auto* secondAddress = second.data();
    moved = std::move(second);
    // Assignment wipes only the buffer being replaced, the first one. The second buffer moves over
    // unwiped.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].address, firstAddress);
    EXPECT_TRUE(log.entries[0].zero);
    EXPECT_EQ(moved.data(), secondAddress);
    EXPECT_EQ(moved.size(), 3u);
}

TEST(SecretBytes, SecureWipeZeroesCallersBuffer) {
    std::vector<std::uint8_t> buffer = {1, 2, 3};
    secureWipe(buffer);
    EXPECT_TRUE(allZero(buffer));
}

TEST(RecordingCryptoProvider, CountsSecretsUntilTheyAreWiped) {
    test::RecordingCryptoProvider crypto;
    {
        auto random = crypto.randomBytes(32);
        const auto mac = crypto.hmacSha256(random, {});
        const auto shared = crypto.x25519(random, crypto.x25519PublicKey(crypto.randomBytes(32)));
        ASSERT_TRUE(shared.has_value());
        EXPECT_EQ(crypto.secretsHandedOut(), 4u);
        // Four secrets were handed out: random, the MAC, the shared secret and a second random
        // key. That temporary key is destroyed at the end of its statement, leaving 3.
        EXPECT_EQ(crypto.secretsNotWiped(), 3u);  // the second random key is already gone
        random.wipe();
        EXPECT_EQ(crypto.secretsNotWiped(), 2u);
        SecretBytes kept = std::move(random);
        // A buffer that is already zero stays counted as wiped when moved, so the count does not
        // rise again.
        EXPECT_EQ(crypto.secretsNotWiped(), 2u);
    }
    // Leaving the scope destroys the mac, the shared secret and kept, so nothing remains
    // outstanding.
    EXPECT_EQ(crypto.secretsNotWiped(), 0u);
}

}  // namespace
}  // namespace twn::core::crypto
