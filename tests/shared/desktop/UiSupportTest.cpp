/*
 * Checks the desktop text helpers for ids. A 32-digit hex device id is shown as eight
 * space-separated groups of four, and its short form is the first three groups. The hex forms of
 * device and transfer ids match the id's own text.
 */
#include "shared/desktop/UiSupport.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

TEST(UiSupportTest, IdTextsAndFingerprints) {
    const auto id = *core::protocol::DeviceId::parse("0123456789abcdef0123456789abcdef");
    const std::string fingerprint = deviceFingerprint(id);
    EXPECT_EQ(fingerprint, "0123 4567 89ab cdef 0123 4567 89ab cdef");
    EXPECT_EQ(std::count(fingerprint.begin(), fingerprint.end(), ' '), 7);
    // The 14 characters are three groups of four plus the two spaces between them.
    EXPECT_EQ(deviceShortFingerprint(id), fingerprint.substr(0, 14));
    EXPECT_EQ(deviceIdHex(id), id.hex());
    const core::protocol::message::TransferId transfer("fedcba9876543210fedcba9876543210");
    EXPECT_EQ(transferIdHex(transfer), "fedcba9876543210fedcba9876543210");
}

}  // namespace
}  // namespace twn::shared::desktop
