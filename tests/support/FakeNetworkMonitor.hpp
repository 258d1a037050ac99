#pragma once
// A network monitor for sender tests: usable or not as the test says, and a report the test makes
// counts as a change.

#include "core/async/Observable.hpp"
#include "core/sender/NetworkMonitor.hpp"

#include <asio/awaitable.hpp>

namespace twn::test {

class FakeNetworkMonitor final : public core::sender::NetworkMonitor {
public:
    explicit FakeNetworkMonitor(bool usable = true) : state_(State{0, usable}) {}

    asio::awaitable<void> awaitAvailable() override {
        ++availableAsks;
        auto usable = [](const State& state) { return state.usable; };
        (void)co_await state_.waitUntil(usable);
    }
    asio::awaitable<void> awaitChange() override {
        const int start = state_.value().reports;
        auto later = [start](const State& state) { return state.reports > start && state.usable; };
        (void)co_await state_.waitUntil(later);
    }

    /// A report of the network as usable or not.
    void report(bool usable) {
        state_.update([usable](const State& state) { return State{state.reports + 1, usable}; });
    }

    int availableAsks = 0;

private:
    struct State {
        int reports = 0;
        bool usable = true;
        friend bool operator==(const State&, const State&) = default;
    };
    core::async::Observable<State> state_;
};

}  // namespace twn::test
