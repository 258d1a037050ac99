#pragma once
// A connector and its candidates for sender tests. A candidate is known by its name; each open
// waits its delay on the test clock (or hangs until cancelled), records when it began, and then
// gives what its opener gives: a device's connection, none, or a failure. The connector's list can
// change while the sender runs, and it remembers whom it was told was authenticated.

#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Signal.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/sender/Candidate.hpp"
#include "core/sender/Connector.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::test {

class FakeCandidate final : public core::sender::Candidate {
public:
    using Opener = std::function<asio::awaitable<std::shared_ptr<core::channel::RawConnection>>()>;
    /// A delay that never ends: the open hangs until it is cancelled.
    static constexpr core::async::Duration HANG = core::async::Duration::max();

    /// Each open waits `delay`, then for `gate` when given (so several opens can go on in one moment).
    FakeCandidate(core::async::Clock& clock, std::string name, Opener opener,
                  core::async::Duration delay = core::async::Duration::zero(),
                  const core::async::Signal* gate = nullptr)
        : clock_(clock), name_(std::move(name)), opener_(std::move(opener)), delay_(delay), gate_(gate) {}

    /// Gives no connection.
    static Opener nobody() {
        return [] { return given(nullptr); };
    }
    /// Fails with a runtime error.
    static Opener failing() {
        return [] { return fail(); };
    }
    /// Gives `connection`.
    static asio::awaitable<std::shared_ptr<core::channel::RawConnection>> given(
        std::shared_ptr<core::channel::RawConnection> connection) {
        co_return connection;
    }

    asio::awaitable<std::shared_ptr<core::channel::RawConnection>> open() override {
        opens.push_back(clock_.now());
        if (delay_ == HANG) co_await core::async::forever();
        if (delay_ > core::async::Duration::zero()) co_await clock_.sleepFor(delay_);
        if (gate_ != nullptr) co_await gate_->wait();
        co_return co_await opener_();
    }
    [[nodiscard]] bool equals(const core::sender::Candidate& other) const override {
        const auto* fake = dynamic_cast<const FakeCandidate*>(&other);
        return fake != nullptr && fake->name_ == name_;
    }
    [[nodiscard]] std::size_t hash() const override { return std::hash<std::string>{}(name_); }
    [[nodiscard]] const std::string& name() const { return name_; }

    /// When each open began.
    std::vector<core::async::TimeMark> opens;

private:
    static asio::awaitable<std::shared_ptr<core::channel::RawConnection>> fail() {
        throw std::runtime_error("candidate broke");
        co_return nullptr;
    }

    core::async::Clock& clock_;
    std::string name_;
    Opener opener_;
    core::async::Duration delay_;
    const core::async::Signal* gate_;
};

class FakeConnector final : public core::sender::Connector {
public:
    explicit FakeConnector(bool discovers, std::vector<core::sender::CandidatePtr> candidates = {})
        : discovers_(discovers), candidates_(std::move(candidates)) {}

    [[nodiscard]] bool discovers() const override { return discovers_; }
    void authenticated(const core::sender::CandidatePtr& candidate) override {
        told.push_back(candidate);
        if (failAuthenticated) throw std::runtime_error("connector broke");
    }
    asio::awaitable<void> awaitNew(std::vector<core::sender::CandidatePtr> known) override {
        if (!discovers_) co_await core::async::forever();
        for (;;) {
            const int seen = version_.value();
            const bool learned = std::any_of(candidates_.begin(), candidates_.end(), [&](const auto& candidate) {
                return std::none_of(known.begin(), known.end(),
                                    [&](const auto& old) { return old->equals(*candidate); });
            });
            if (learned) co_return;
            auto newer = [seen](int version) { return version > seen; };
            (void)co_await version_.waitUntil(newer);
        }
    }
    asio::awaitable<std::vector<core::sender::CandidatePtr>> candidates() override {
        ++asks;
        co_return candidates_;
    }

    /// Learns one more candidate (the test's own thread only).
    void add(core::sender::CandidatePtr candidate) {
        candidates_.push_back(std::move(candidate));
        version_.set(version_.value() + 1);
    }

    /// The candidates it was told led to the device, in order.
    std::vector<core::sender::CandidatePtr> told;
    int asks = 0;
    /// `authenticated` fails (after recording).
    bool failAuthenticated = false;

private:
    const bool discovers_;
    std::vector<core::sender::CandidatePtr> candidates_;
    core::async::Observable<int> version_{0};
};

}  // namespace twn::test
