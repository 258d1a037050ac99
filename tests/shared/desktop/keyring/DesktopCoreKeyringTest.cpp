// The entry object's Secret Service stores against a real one: a GNOME keyring daemon in a private
// session bus that the wrapper tools/with-keyring.sh makes.

#include "shared/desktop/DesktopCore.hpp"
#include "support/TestLoop.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

class DesktopCoreKeyringTest : public ::testing::Test {
protected:
    std::optional<std::vector<std::uint8_t>> read(identity::SecretStore& store) {
        auto secret = loop.run(store.read());
        if (!secret) return std::nullopt;
        return std::vector<std::uint8_t>(secret->begin(), secret->end());
    }
    void write(identity::SecretStore& store, const std::vector<std::uint8_t>& secret) {
        loop.run(store.write(std::span<const std::uint8_t>(secret)));
    }

    // Reads on the core's pool resume here: the core (and its pool) ends first.
    test::TestLoop loop;
    DesktopCore core;
};

TEST_F(DesktopCoreKeyringTest, EachAccessGroupIsAnItemOfItsOwn) {
    const std::vector<std::uint8_t> plain(32, 1);
    write(*core.keychain(std::nullopt), plain);
    EXPECT_EQ(read(*core.keychain(std::nullopt)), plain);
    EXPECT_EQ(read(*core.keychain("net.tarnwick.other")), std::nullopt);
}

TEST_F(DesktopCoreKeyringTest, AMovedItemIsTakenOverOnceAndTheGroupsOwnComesFirst) {
    const std::vector<std::uint8_t> old(32, 2);
    write(*core.keychain(std::nullopt), old);

    auto moved = core.keychainMovedTo("net.tarnwick.group");
    EXPECT_EQ(read(*moved), old);
    EXPECT_EQ(read(*core.keychain("net.tarnwick.group")), old) << "taken over into the group's item";

    const std::vector<std::uint8_t> newer(32, 3);
    write(*core.keychain("net.tarnwick.group"), newer);
    EXPECT_EQ(read(*core.keychainMovedTo("net.tarnwick.group")), newer);
    EXPECT_EQ(read(*core.keychain(std::nullopt)), old) << "the item without a group stays";
}

}  // namespace
}  // namespace twn::shared::desktop
