/*
 * Checks that Browsing starts one DNS-SD browse for its first holder and stops it when the last
 * holder leaves. The registry is cleared whenever a browse stops. An ended or ordinarily failed
 * browse is retried after BROWSE_RETRY, while an error of the runtime goes to every holder with no
 * retry. Name refresh runs only while browsing. Each test feeds scripted steps to the fake browser
 * and moves virtual time through the test loop.
 */
#include "BrowseFixture.hpp"

#include "core/async/Cancellation.hpp"
#include "shared/files/PosixException.hpp"
#include "support/TestLoop.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>

namespace twn::shared::app::testing {
namespace {

class BrowsingTest : public BrowseFixture {
protected:
    // Idling after the start lets the browse begin before the caller inspects the fake browser;
    // the returned handle is the only way to end this hold.
    core::async::TaskHandle<void> look() {
        auto holder = loop.start(browsing.hold());
        loop.idle();
        return holder;
    }
    void leave(const core::async::TaskHandle<void>& holder) {
        // Cancelling the handle is how a holder leaves, and the hold must end as cancelled rather
        // than with an error.
        holder.cancel();
        loop.idle();
        EXPECT_TRUE(test::endedCancelled(holder));
    }
};

TEST_F(BrowsingTest, TheFirstHolderStartsOneBrowseAndTheLastStopsItAtOnceClearingTheRegistry) {
    EXPECT_EQ(browser.started, 0);
    const auto picker = look();
    ASSERT_EQ(browser.started, 1);
    EXPECT_EQ(browser.types, std::vector<std::string>{"_tarnwick3._tcp"});
    browser.push(sighting(phone, "Phone"));
    loop.idle();
    EXPECT_EQ(listed(), 1u);

    const auto sends = look();
    EXPECT_EQ(browser.started, 1) << "a second holder shares the browse";
    EXPECT_EQ(browsing.holders(), 2u);
    leave(picker);
    EXPECT_EQ(browser.running, 1);
    EXPECT_EQ(listed(), 1u);

    leave(sends);
    EXPECT_EQ(browser.running, 0);
    EXPECT_EQ(listed(), 0u);
    // Zero pending waits on the virtual clock shows that the stop left no timer behind.
    EXPECT_EQ(loop.clock.pendingWaits(), 0u) << "no retry is planned after a stop";

    // Looking again is a browse of its own.
    const auto again = look();
    EXPECT_EQ(browser.started, 2);
    EXPECT_EQ(browser.running, 1);
    leave(again);
    EXPECT_EQ(browser.running, 0);
}

TEST_F(BrowsingTest, ABrowseThatEndsOrFailsClearsTheRegistryAndBrowsesAgainAfterFiveSeconds) {
    struct Case {
        const char* name;
        FakeServiceBrowser::Step step;
    };
    // A plain end and four kinds of ordinary failure, all expected to take the retry path, unlike
    // the bad_alloc in the runtime-error test.
    const Case cases[] = {
        {"ends by itself", FakeServiceBrowser::End{}},
        {"fails in DNS-SD",
         FakeServiceBrowser::Fail{std::make_exception_ptr(core::discovery::DiscoveryException::browsingStopped(-1))}},
        {"fails in its backend", FakeServiceBrowser::Fail{std::make_exception_ptr(std::runtime_error("daemon gone"))}},
        {"fails in a system call",
         FakeServiceBrowser::Fail{std::make_exception_ptr(files::PosixException("socket", EMFILE))}},
        {"fails in its own state", FakeServiceBrowser::Fail{std::make_exception_ptr(std::logic_error("broken"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = browser.started;
        const auto holder = look();
        browser.push(sighting(phone, "Phone"));
        loop.idle();
        ASSERT_EQ(listed(), 1u);

        browser.push(c.step);
        loop.idle();
        EXPECT_EQ(listed(), 0u);
        EXPECT_EQ(browser.running, 0);
        // Just short of BROWSE_RETRY no new browse has started; the last millisecond brings
        // exactly one more, so before + 2 counts the first browse and its retry.
        loop.advance(EngineConstants::BROWSE_RETRY - 1ms);
        EXPECT_EQ(browser.started, before + 1);
        loop.advance(1ms);
        EXPECT_EQ(browser.started, before + 2);
        EXPECT_EQ(browser.running, 1);
        // The holder outlives the failure, because a retried error never reaches it.
        EXPECT_FALSE(holder.done());
        browser.push(sighting(phone, "Phone"));
        loop.idle();
        EXPECT_EQ(listed(), 1u) << "the new browse feeds the registry";

        leave(holder);
        EXPECT_EQ(browser.running, 0);
    }
}

TEST_F(BrowsingTest, LeavingWhileWaitingToBrowseAgainPlansNothingMore) {
    const auto holder = look();
    browser.push(FakeServiceBrowser::End{});
    loop.idle();
    leave(holder);
    // A minute is well past the retry delay, so a planned retry would have raised the started
    // count.
    loop.advance(1min);
    EXPECT_EQ(browser.started, 1);
}

TEST_F(BrowsingTest, AnErrorOfTheRuntimeClearsTheRegistryAndReachesEveryHolder) {
    const auto picker = look();
    const auto sends = look();
    browser.push(sighting(phone, "Phone"));
    // Both steps are queued before idling, so the registry first lists the phone and is then
    // cleared by the failure.
    browser.push(FakeServiceBrowser::Fail{std::make_exception_ptr(std::bad_alloc())});
    loop.idle();
    EXPECT_EQ(listed(), 0u);
    // Every holder ends with the same bad_alloc.
    for (const auto* holder : {&picker, &sends}) {
        ASSERT_TRUE(holder->done());
        EXPECT_THROW(holder->result(), std::bad_alloc);
    }
    loop.advance(1min);
    EXPECT_EQ(browser.started, 1) << "nothing retries an error of the runtime";

    // A new hold after the runtime error starts a fresh browse, so the error did not leave
    // Browsing stuck.
    const auto again = look();
    EXPECT_EQ(browser.started, 2);
    leave(again);
}

TEST_F(BrowsingTest, NameRefreshRunsOnlyWhileBrowsingAndAWaitingQuestionDiesWithIt) {
    remember(phone, "Phone");
    // Trust knows the phone as Phone while its scripted Hello says Phone 2, so the first sighting
    // leads to one question and a rename.
    answers.emplace(phone, hello("Phone 2"));
    const auto holder = look();
    browser.push(sighting(phone, "Phone 2"));
    loop.idle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(known(phone).givenName, "Phone 2");

    // The next question for the device waits out its minute; browsing stops meanwhile.
    browser.push(sighting(phone, "Phone 3"));
    loop.idle();
    loop.advance(30s);
    leave(holder);
    // Had the waiting question outlived the browse, this minute would have let it ask a second
    // time.
    loop.advance(1min);
    EXPECT_EQ(asked.size(), 1u);

    // The pair stays handled across browsing runs: the same name is not asked about again.
    const auto again = look();
    browser.push(sighting(phone, "Phone 3"));
    loop.idle();
    // Two minutes are past any waiting, so a second question would show up in asked.
    loop.advance(2min);
    EXPECT_EQ(asked.size(), 1u);
    leave(again);
}

}  // namespace
}  // namespace twn::shared::app::testing
