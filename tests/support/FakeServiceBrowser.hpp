#pragma once
// A DNS-SD browser for engine tests: each browse hands on what the test scripts for it (sightings,
// then an end by itself or a failure) and otherwise runs until cancelled. It counts the browses
// started and running, so a test sees when browsing starts and stops.

#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/UnboundedQueue.hpp"
#include "core/discovery/BrowseEvent.hpp"
#include "core/discovery/ServiceBrowser.hpp"

namespace twn::test {

class FakeServiceBrowser final : public core::discovery::ServiceBrowser {
public:
    /// The running browse ends by itself.
    struct End {};
    /// The running browse fails with this.
    struct Fail {
        std::exception_ptr failure;
    };
    using Step = std::variant<core::discovery::BrowseEvent, End, Fail>;

    asio::awaitable<void> browse(std::string serviceType, Collector collect) override {
        types.push_back(serviceType);
        ++started;
        Running running(*this);
        for (;;) {
            Step step = co_await steps_.receive();
            if (auto* event = std::get_if<core::discovery::BrowseEvent>(&step)) {
                co_await collect(std::move(*event));
            } else if (std::holds_alternative<End>(step)) {
                co_return;
            } else {
                std::rethrow_exception(std::get<Fail>(step).failure);
            }
        }
    }

    /// Scripts the next step of the running browse (or of the next one to start).
    void push(Step step) { steps_.push(std::move(step)); }

    /// Browses started so far, and running now.
    int started = 0;
    int running = 0;
    /// The service type of each browse.
    std::vector<std::string> types;

private:
    // Counts a browse as running until its frame unwinds, however it ends.
    class Running {
    public:
        explicit Running(FakeServiceBrowser& browser) : browser_(browser) { ++browser_.running; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running() { --browser_.running; }

    private:
        FakeServiceBrowser& browser_;
    };

    core::async::UnboundedQueue<Step> steps_;
};

}  // namespace twn::test
