/*
 * Checks the text form toString gives each ReceivingWish and ReceivingState alternative, a default
 * ListenException's message and empty cause, and that wishes compare by both fields.
 */
#include "shared/receiving/ListenException.hpp"
#include "shared/receiving/ReceivingState.hpp"
#include "shared/receiving/ReceivingWish.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace twn::shared::receiving {
namespace {

TEST(ReceivingValuesTest, TextForms) {
    EXPECT_EQ(toString(ReceivingWish{true, "Kitchen Mac"}), "ReceivingWish(enabled=true, deviceName=Kitchen Mac)");
    EXPECT_EQ(toString(ReceivingWish{false, ""}), "ReceivingWish(enabled=false, deviceName=)");
    EXPECT_EQ(toString(ReceivingState{Off{}}), "Off");
    EXPECT_EQ(toString(ReceivingState{On{52814, true}}), "On(port=52814, advertised=true)");
    EXPECT_EQ(toString(ReceivingState{On{1, false}}), "On(port=1, advertised=false)");
    EXPECT_EQ(toString(ReceivingState{CannotListen{}}), "CannotListen");
    EXPECT_STREQ(ListenException().what(), "cannot listen");
    EXPECT_EQ(ListenException().cause(), nullptr);
}

TEST(ReceivingValuesTest, WishesAreEqualByBothFields) {
    // Of these four wishes only the first two match, so a size of three shows that hashing and
    // equality separate wishes that differ in enabled alone or in name alone.
    const std::unordered_set<ReceivingWish> wishes{{true, "A"}, {true, "A"}, {false, "A"}, {true, "B"}};
    EXPECT_EQ(wishes.size(), 3u);
    EXPECT_NE((ReceivingWish{true, "A"}), (ReceivingWish{false, "A"}));
}

}  // namespace
}  // namespace twn::shared::receiving
