/*
 * Tests an advertiser that registers an Advertisement with the DNS-SD backend and keeps it
 * registered until the call is cancelled or the backend reports an error. Each test runs
 * advertise() on a TestLoop over FakeDnsSdBackend, plays daemon replies through the fake and reads
 * back its registered entry and withdrawal count.
 */
#include "core/discovery/DnsSdServiceAdvertiser.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/discovery/DiscoveryException.hpp"
#include "core/discovery/FakeDnsSdBackend.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::discovery {
namespace {

using test::TestLoop;

Advertisement sample() {
    // Port 5000 and a fixed id make every call to sample() compare equal.
    return Advertisement::of("Desk", *protocol::DeviceId::parse("0123456789abcdef0123456789abcdef"), "linux", 5000);
}

class AdvertiserFixture : public ::testing::Test {
protected:
    // Members are built in declaration order, so backend has to come before the advertiser that
    // holds a reference to it.
    TestLoop loop;
    FakeDnsSdBackend backend;
    DnsSdServiceAdvertiser advertiser{backend};
};

TEST_F(AdvertiserFixture, StaysRegisteredWithItsEncodedTxtUntilCancelledThenWithdraws) {
    auto task = loop.start(advertiser.advertise(sample()));
    loop.idle();
    // A full day of fake time does not end the call: registration has no timeout.
    loop.advance(std::chrono::hours(24));
    EXPECT_FALSE(task.done());
    ASSERT_TRUE(backend.registered);
    EXPECT_EQ(backend.registered->advertisement, sample());
    // The backend receives the TxtRecord encoding of the advertisement's pairs.
    EXPECT_EQ(backend.registered->txt, TxtRecord::encode(sample().txt));
    task.cancel();
    loop.finish(task);
    EXPECT_TRUE(test::endedCancelled(task));
    EXPECT_FALSE(backend.registered);
    EXPECT_EQ(backend.withdrawals, 1);
}

TEST_F(AdvertiserFixture, FirstErrorWithdrawsAndEndsTheCallLaterOnesChangeNothing) {
    auto task = loop.start(advertiser.advertise(sample()));
    loop.idle();
    backend.registrationFails(-40);
    // A second failure after the first must not change the result: the message still carries -40
    // and there is only one withdrawal.
    backend.registrationFails(-41);
    loop.finish(task);
    try {
        task.result();
        FAIL() << "advertise ended without a failure";
    } catch (const DiscoveryException& e) {
        EXPECT_STREQ(e.what(), "the advertisement was withdrawn (DNS-SD error -40)");
    }
    EXPECT_FALSE(backend.registered);
    EXPECT_EQ(backend.withdrawals, 1);
}

TEST_F(AdvertiserFixture, NothingIsRegisteredWhenTheStartOrTheTxtFails) {
    backend.failRegisterStart = -1;
    auto started = loop.start(advertiser.advertise(sample()));
    loop.finish(started);
    EXPECT_THROW(started.result(), DiscoveryException);
    backend.failRegisterStart.reset();

    Advertisement badKey = sample();
    // An empty key makes the encoding throw before anything is registered.
    badKey.txt.emplace_back("", "x");
    auto encoded = loop.start(advertiser.advertise(badKey));
    loop.finish(encoded);
    EXPECT_THROW(encoded.result(), std::invalid_argument);

    Advertisement huge = sample();
    // Each entry fits alone ("k299=" plus 250 bytes is 255), so it is the size of the whole record
    // that is refused.
    for (int i = 0; i < 300; ++i) {
        huge.txt.emplace_back(std::string("k").append(std::to_string(i)), std::string(250, 'x'));
    }
    auto tooLong = loop.start(advertiser.advertise(huge));
    loop.finish(tooLong);
    EXPECT_THROW(tooLong.result(), std::invalid_argument);

    Advertisement wrapped = sample();
    // A port that does not fit 16 bits is refused with invalid_argument.
    wrapped.port = 65536;
    auto badPort = loop.start(advertiser.advertise(wrapped));
    loop.finish(badPort);
    EXPECT_THROW(badPort.result(), std::invalid_argument);
    // None of the four calls got as far as a registration, so there is nothing to withdraw.
    EXPECT_EQ(backend.withdrawals, 0);
    EXPECT_FALSE(backend.registered);
}

}  // namespace
}  // namespace twn::core::discovery
