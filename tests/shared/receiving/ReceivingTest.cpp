/*
 * These tests drive Receiving::run through fakes on a TestLoop with virtual time. WishFeed
 * supplies the on/off and name wishes; FakeListenerFactory gives out FakeListeners on ports 5000,
 * 5001 and so on, and can be made to fail; FakeAdvertiser records each advertisement and keeps it
 * standing until the test fails it. Harness starts `run` and sums up the state and what the fakes
 * saw in one line. The table test applies each step, lets the loop go idle and compares that line.
 * The other tests cover handing over connections through `next()`, the end of the wishes, and
 * cancellation.
 */
#include "shared/receiving/Receiving.hpp"

#include "core/async/Signal.hpp"
#include "core/async/UnboundedQueue.hpp"
#include "core/discovery/Advertisement.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "core/discovery/ServiceAdvertiser.hpp"
#include "shared/receiving/ListenException.hpp"
#include "support/PipeConnection.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::shared::receiving {
namespace {

using namespace std::chrono_literals;
using core::async::Observable;
using core::async::Stream;
using core::async::StreamSource;
using core::channel::InboundConnection;

// A listener whose connections and end come from the test.
class FakeListener final : public Listener {
public:
    explicit FakeListener(std::int32_t port) : port_(port) {}

    [[nodiscard]] std::int32_t port() const override { return port_; }
    [[nodiscard]] asio::awaitable<std::optional<InboundConnection>> next() override {
        std::optional<InboundConnection> item = co_await queue_.receive();
        // The end is pushed back into the queue, so every later `next()` also returns nothing at
        // once instead of waiting.
        if (!item) queue_.push(std::nullopt);  // ended for every later call too
        co_return item;
    }
    // `closed` is what `seen()` counts as not open; the pushed end wakes any waiting `next()`.
    void close() noexcept override {
        closed = true;
        queue_.push(std::nullopt);
    }

    /// A connection arrives; the test keeps the other end.
    std::shared_ptr<test::PipeConnection> arrive() {
        // The same end goes into the queue and back to the test, so the test can compare it with
        // what a taker got and check whether Receiving closed it.
        auto [ours, theirs] = test::PipeConnection::makePair();
        queue_.push(InboundConnection(ours, "192.0.2.9"));
        return ours;
    }
    void end() { queue_.push(std::nullopt); }

    bool closed = false;

private:
    std::int32_t port_;
    core::async::UnboundedQueue<std::optional<InboundConnection>> queue_;
};

class FakeListenerFactory final : public ListenerFactory {
public:
    // Failed calls are counted too. While `failures` is above zero each call throws
    // ListenException. Otherwise each call makes a listener on the next port, so a new listen
    // shows up as a port change in `seen()`.
    [[nodiscard]] asio::awaitable<std::shared_ptr<Listener>> listen() override {
        ++calls;
        if (failures > 0) {
            --failures;
            throw ListenException();
        }
        auto listener = std::make_shared<FakeListener>(nextPort++);
        made.push_back(listener);
        co_return listener;
    }

    int failures = 0;  // how many of the next calls fail
    int calls = 0;
    std::int32_t nextPort = 5000;
    std::vector<std::shared_ptr<FakeListener>> made;
};

// Each advertisement stands until the test fails it or its task is cancelled.
class FakeAdvertiser final : public core::discovery::ServiceAdvertiser {
public:
    [[nodiscard]] asio::awaitable<void> advertise(core::discovery::Advertisement advertisement) override {
        names.push_back(advertisement.instanceName);
        ports.push_back(advertisement.port);
        auto failure = std::make_shared<core::async::Signal>();
        failures_.push_back(failure);
        // `running` counts the advertise calls still in progress; the guard below lowers it on
        // every exit, cancellation included.
        ++running;
        struct Stop {
            int& running;
            ~Stop() { --running; }
        } stop{running};
        co_await failure->wait();
        // With no exception given, a DiscoveryException is thrown, which the cases show Receiving
        // treats as a failed advertisement to retry; any other exception ends `run`.
        if (failWith) std::rethrow_exception(failWith);
        throw core::discovery::DiscoveryException("the advertisement was withdrawn (DNS-SD error -65537)");
    }

    // Only the latest advertisement's signal is completed; earlier ones have already ended.
    void failCurrent(std::exception_ptr with = nullptr) {
        failWith = with;
        failures_.back()->complete();
    }

    std::vector<std::string> names;
    std::vector<std::int32_t> ports;
    int running = 0;
    std::exception_ptr failWith;

private:
    std::vector<std::shared_ptr<core::async::Signal>> failures_;
};

// The wishes as the application would feed them: a current value, repeated values delivered too,
// and an end.
class WishFeed {
public:
    // The serial grows on every send, so two equal wishes in a row are still different Feed values
    // under the defaulted `==`.
    void send(bool enabled, std::string name) {
        feed_.update([&](const Feed& f) { return Feed{ReceivingWish{enabled, name}, false, f.serial + 1}; });
    }
    // The last wish is kept, and the ended flag marks the end for the source.
    void end() {
        feed_.update([](const Feed& f) { return Feed{f.wish, true, f.serial + 1}; });
    }
    // Each call makes a new stream over the current feed.
    [[nodiscard]] Receiving::Wishes wishes() {
        return [this] { return Stream<ReceivingWish>(std::make_shared<Source>(feed_.stream())); };
    }

private:
    struct Feed {
        ReceivingWish wish;
        bool ended = false;
        int serial = 0;
        friend bool operator==(const Feed&, const Feed&) = default;
    };
    class Source final : public StreamSource<ReceivingWish> {
    public:
        explicit Source(Stream<Feed> feed) : feed_(std::move(feed)) {}
        asio::awaitable<std::optional<ReceivingWish>> next() override {
            std::optional<Feed> feed = co_await feed_.next();
            // An ended feed, or an ended inner stream, ends the wishes that Receiving sees.
            if (!feed || feed->ended) co_return std::nullopt;
            co_return feed->wish;
        }

    private:
        Stream<Feed> feed_;
    };

    // The starting value is off with the name "Desk", which Receiving reads as its first wish.
    Observable<Feed> feed_{Feed{ReceivingWish{false, "Desk"}, false, 0}};
};

core::protocol::DeviceId deviceId() {
    return *core::protocol::DeviceId::parse("00112233445566778899aabbccddeeff");
}

// The loop over the fakes, with its run started.
struct Harness {
    // Idling lets `run` take the starting wish before any step acts.
    Harness() {
        running = loop.start(receiving.run());
        loop.idle();
    }
    // A run still going at the end of a case is cancelled and driven to its end, so it does not
    // outlive the fakes it uses.
    ~Harness() {
        if (!running.done()) {
            running.cancel();
            loop.finish(running);
        }
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    /// The state and what the fakes saw, in one line.
    std::string seen() const {
        // Listeners that are not closed count as open.
        int open = 0;
        for (const auto& l : factory.made) open += l->closed ? 0 : 1;
        std::string names;
        for (const auto& n : advertiser.names) names += (names.empty() ? "" : ",") + n;
        return toString(receiving.state().value()) + " listens=" + std::to_string(factory.calls) +
               " open=" + std::to_string(open) + " ads=" + names + " running=" + std::to_string(advertiser.running);
    }
    // This is the newest listener; it needs at least one listen to have succeeded.
    std::shared_ptr<FakeListener> listener() const { return factory.made.back(); }

    test::TestLoop loop;
    WishFeed feed;
    FakeListenerFactory factory;
    FakeAdvertiser advertiser;
    // The cases show the retry pause as 10 seconds: nothing happens at 10 s minus 1 ms, and the
    // next attempt comes at 10 s.
    Receiving receiving{feed.wishes(), factory, advertiser, deviceId(), "linux", Receiving::RETRY_AFTER, loop.clock};
    core::async::TaskHandle<void> running;
};

TEST(ReceivingTest, FollowsTheWishesThroughListeningAndAdvertising) {
    struct Step {
        const char* what;
        std::function<void(Harness&)> act;
        std::string expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Each helper returns a step action that is bound to its arguments.
    const auto wish = [](bool enabled, std::string name) { return [=](Harness& t) { t.feed.send(enabled, name); }; };
    const auto advance = [](core::async::Duration d) { return [=](Harness& t) { t.loop.advance(d); }; };
    const auto failListens = [](int n) { return [=](Harness& t) { t.factory.failures = n; }; };
    const auto endListener = [](Harness& t) { t.listener()->end(); };
    const auto failAdvert = [](Harness& t) { t.advertiser.failCurrent(); };

    const Case cases[] = {
        {"starting without the wish opens nothing",
         {{"off", wish(false, "Desk"), "Off listens=0 open=0 ads= running=0"},
          {"later", advance(1min), "Off listens=0 open=0 ads= running=0"}}},
        {"on, then off",
         {{"on", wish(true, "Desk"), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk running=1"},
          {"off", wish(false, "Desk"), "Off listens=1 open=0 ads=Desk running=0"}}},
        {"a new name renews the advertisement on the same port",
         {{"on", wish(true, "Desk"), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk running=1"},
          {"renamed", wish(true, "Study"),
           "On(port=5000, advertised=true) listens=1 open=1 ads=Desk,Study running=1"}}},
        {"a repeated wish changes nothing",
         {{"on", wish(true, "Desk"), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk running=1"},
          {"again", wish(true, "Desk"), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk running=1"}}},
        {"a name changed while off is used when on",
         {{"renamed", wish(false, "Study"), "Off listens=0 open=0 ads= running=0"},
          {"on", wish(true, "Study"), "On(port=5000, advertised=true) listens=1 open=1 ads=Study running=1"}}},
        {"listen fails: CannotListen for the pause, then another attempt",
         {{"on",
           [&](Harness& t) {
               // The failure is armed before the wish, so the first listen throws.
               failListens(1)(t);
               wish(true, "Desk")(t);
           },
           "CannotListen listens=1 open=0 ads= running=0"},
          {"just before the pause ends", advance(10s - 1ms), "CannotListen listens=1 open=0 ads= running=0"},
          {"the pause ends", advance(1ms), "On(port=5000, advertised=true) listens=2 open=1 ads=Desk running=1"}}},
        {"the listener ends: closed, CannotListen, a new one after the pause",
         {{"on", wish(true, "Desk"), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk running=1"},
          {"ends", endListener, "CannotListen listens=1 open=0 ads=Desk running=0"},
          {"no spinning meanwhile", advance(9s), "CannotListen listens=1 open=0 ads=Desk running=0"},
          {"the pause ends", advance(1s), "On(port=5001, advertised=true) listens=2 open=1 ads=Desk,Desk running=1"}}},
        {"advertising fails: not advertised for the pause while the listener stays, then again",
         {{"on", wish(true, "Desk"), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk running=1"},
          {"fails", failAdvert, "On(port=5000, advertised=false) listens=1 open=1 ads=Desk running=0"},
          {"the pause ends", advance(10s), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk,Desk running=1"}}},
        {"on again after off listens anew",
         {{"on", wish(true, "Desk"), "On(port=5000, advertised=true) listens=1 open=1 ads=Desk running=1"},
          {"off", wish(false, "Desk"), "Off listens=1 open=0 ads=Desk running=0"},
          {"on", wish(true, "Desk"), "On(port=5001, advertised=true) listens=2 open=1 ads=Desk,Desk running=1"}}},
        {"off during the pause after a failed listen stops the attempts",
         {{"on",
           [&](Harness& t) {
               // Five failures are armed but only the first is used; turning off during the pause
               // ends the attempts before the rest.
               failListens(5)(t);
               wish(true, "Desk")(t);
           },
           "CannotListen listens=1 open=0 ads= running=0"},
          {"off", wish(false, "Desk"), "Off listens=1 open=0 ads= running=0"},
          {"later", advance(1min), "Off listens=1 open=0 ads= running=0"}}},
    };
    // Each case starts a new Harness, so the counters and ports start again from 5000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness t;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.act(t);
            // The state is read only after all work that the step set off has run.
            t.loop.idle();
            EXPECT_EQ(t.seen(), step.expected);
        }
        // In every case `run` is still going; it ends only when the wishes end, it is cancelled or
        // a failure comes from below.
        EXPECT_FALSE(t.running.done());
    }
}

TEST(ReceivingTest, HandsConnectionsOverOneAtATimeAndClosesTheOneLeftWhenTurnedOff) {
    Harness h;
    h.feed.send(true, "Desk");
    h.loop.idle();
    // The taker waits before any connection exists.
    auto taker = h.loop.start(h.receiving.next());
    h.loop.idle();
    EXPECT_FALSE(taker.done());
    const auto first = h.listener()->arrive();
    h.loop.idle();
    ASSERT_TRUE(taker.done());
    EXPECT_EQ(taker.result()->connection(), first);
    EXPECT_EQ(taker.result()->remoteAddress(), "192.0.2.9");

    // This second connection is left in the hand-over, with no `next()` waiting for it.
    const auto waiting = h.listener()->arrive();  // nobody takes it
    h.loop.idle();
    EXPECT_FALSE(waiting->isClosed());
    h.feed.send(false, "Desk");
    h.loop.idle();
    EXPECT_TRUE(waiting->isClosed()) << "a connection left in the hand-over is closed, never dropped";
    EXPECT_FALSE(first->isClosed()) << "one that was taken belongs to its taker";
    EXPECT_EQ(h.seen(), "Off listens=1 open=0 ads=Desk running=0");

    // With nothing listening, `next()` keeps waiting even after a virtual minute.
    auto later = h.loop.start(h.receiving.next());
    h.loop.advance(1min);
    EXPECT_FALSE(later.done()) << "nothing listens: next waits, it never answers none";
    later.cancel();
    h.loop.finish(later);
}

TEST(ReceivingTest, ATakerWaitsAcrossAnEndedListenerForTheNextOne) {
    Harness h;
    h.feed.send(true, "Desk");
    h.loop.idle();
    auto taker = h.loop.start(h.receiving.next());
    // The listener ends while the taker waits. After the 10-second pause a new listener opens on
    // port 5001, and the taker is served from it.
    h.listener()->end();
    h.loop.advance(10s);
    EXPECT_FALSE(taker.done());
    EXPECT_EQ(h.seen(), "On(port=5001, advertised=true) listens=2 open=1 ads=Desk,Desk running=1");
    const auto connection = h.listener()->arrive();
    h.loop.idle();
    ASSERT_TRUE(taker.done());
    EXPECT_EQ(taker.result()->connection(), connection);
}

TEST(ReceivingTest, EndsWhenTheWishesEndWhileOff) {
    Harness h;
    h.feed.send(true, "Desk");
    h.loop.idle();
    h.feed.send(false, "Desk");
    h.loop.idle();
    // Ending the wishes while off makes `run` end with a logic_error instead of returning.
    h.feed.end();
    h.loop.finish(h.running);
    try {
        h.running.result();
        ADD_FAILURE() << "run returned";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "the wishes ended");
    }
    EXPECT_EQ(h.seen(), "Off listens=1 open=0 ads=Desk running=0");
}

TEST(ReceivingTest, CancellingOrAFailureFromBelowEndsWithEverythingClosedAndOff) {
    {
        SCOPED_TRACE("cancelled while a connection waits in the hand-over");
        Harness h;
        h.feed.send(true, "Desk");
        h.loop.idle();
        const auto waiting = h.listener()->arrive();
        h.loop.idle();
        // Cancelling while a connection sits in the hand-over must close it and leave everything
        // off.
        h.running.cancel();
        h.loop.finish(h.running);
        EXPECT_TRUE(test::endedCancelled(h.running));
        EXPECT_TRUE(waiting->isClosed());
        EXPECT_EQ(h.seen(), "Off listens=1 open=0 ads=Desk running=0");
    }
    {
        SCOPED_TRACE("the advertiser fails with something other than a DNS-SD failure");
        Harness h;
        h.feed.send(true, "Desk");
        h.loop.idle();
        // A failure that is not a DiscoveryException is not retried: `run` ends with that
        // exception after closing the listener.
        h.advertiser.failCurrent(std::make_exception_ptr(std::runtime_error("broken")));
        h.loop.finish(h.running);
        EXPECT_THROW(h.running.result(), std::runtime_error);
        EXPECT_EQ(h.seen(), "Off listens=1 open=0 ads=Desk running=0");
    }
}

}  // namespace
}  // namespace twn::shared::receiving
