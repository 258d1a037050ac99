/*
 * Runs the receiving loop. `run` follows the distinct values of the wishes' enabled flag. While
 * the flag is on, `listenAndAdvertise` opens a listener and, in one task scope, accepts on it
 * while `advertise` follows the distinct device names and advertises the current one. Accepted
 * connections go through the `handoff_` rendezvous, one at a time, to callers of `next`. Each step
 * records what it is doing in `state_`.
 */
#include "shared/receiving/Receiving.hpp"

#include "core/async/Cancellation.hpp"
#include "core/async/TaskScope.hpp"
#include "core/discovery/Advertisement.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "shared/receiving/ListenException.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

namespace twn::shared::receiving {

using core::async::TaskScope;
using core::channel::InboundConnection;

Receiving::Receiving(Wishes wishes, ListenerFactory& listeners, core::discovery::ServiceAdvertiser& advertiser,
                     core::protocol::DeviceId id, std::string platform, core::async::Duration retryAfter,
                     core::async::Clock& clock)
    : wishes_(std::move(wishes)),
      listeners_(listeners),
      advertiser_(advertiser),
      id_(std::move(id)),
      platform_(std::move(platform)),
      retryAfter_(retryAfter),
      clock_(clock) {
    // Both `run` and `advertise` call `wishes_`, so an empty function is refused here rather than
    // at its first call.
    if (!wishes_) throw std::invalid_argument("wishes missing");
}

asio::awaitable<void> Receiving::run() {
    std::exception_ptr failure;
    // Any exception, a cancel among them, is held instead of let through, so that the state is set
    // to Off before the run ends.
    try {
        // `distinct` keeps a repeated flag from restarting `follow`: a wish that changes only the
        // device name leaves listening as it is, and only the advertisement follows the new name.
        const auto enabled = wishes_().map([](const ReceivingWish& wish) { return wish.enabled; }).distinct();
        auto work = [this](bool on) { return follow(on); };
        co_await enabled.followLatest(std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    state_.set(Off{});
    if (failure) std::rethrow_exception(failure);
    throw std::logic_error("the wishes ended");
}

asio::awaitable<std::optional<InboundConnection>> Receiving::next() {
    // Waits until `accept` sends a connection; the optional is always filled.
    InboundConnection connection = co_await handoff_.receive();
    co_return std::optional<InboundConnection>(std::move(connection));
}

// For false it only records Off and returns. For true it does not return normally, because
// `listenAndAdvertise` loops until it fails or is cancelled.
asio::awaitable<void> Receiving::follow(bool enabled) {
    if (!enabled) {
        state_.set(Off{});
        co_return;
    }
    co_await listenAndAdvertise();
}

asio::awaitable<void> Receiving::listenAndAdvertise() {
    for (;;) {
        std::shared_ptr<Listener> listener;
        try {
            listener = co_await listeners_.listen();
        } catch (const ListenException&) {
        }
        // A ListenException and a null listener are handled alike: CannotListen, then a new
        // attempt after `retryAfter_`.
        if (!listener) {
            state_.set(CannotListen{});
            co_await clock_.sleepFor(retryAfter_);
            continue;
        }
        // Advertised stays false until `advertiseName` starts its first attempt.
        state_.set(On{listener->port(), false});
        std::exception_ptr failure;
        bool ended = false;
        try {
            // The lambda holds its own reference to the listener, so the listener stays alive for
            // as long as the scope runs.
            auto body = [this, listener](TaskScope& scope) { return acceptAndAdvertise(scope, listener); };
            // ListenerEnded from `accept` ends the scope. Any other failure, such as the
            // logic_error from `advertise` when the wishes end, is rethrown below after the
            // listener is closed.
            co_await TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
        } catch (const ListenerEnded&) {
            ended = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // Only a listener that ended shows CannotListen during the pause. After the pause, the
        // loop asks for a new listener.
        if (ended) state_.set(CannotListen{});
        // Closed before the failure is rethrown, so an error or a cancel does not leave the socket
        // listening.
        listener->close();
        if (failure) std::rethrow_exception(failure);
        co_await clock_.sleepFor(retryAfter_);
    }
}

asio::awaitable<void> Receiving::acceptAndAdvertise(TaskScope& scope, std::shared_ptr<Listener> listener) {
    // The advertisement is launched into the scope and runs beside accepting, for the same port.
    scope.launch(advertise(listener->port()));
    co_await accept(std::move(listener));
}

asio::awaitable<void> Receiving::accept(std::shared_ptr<Listener> listener) {
    for (;;) {
        std::optional<InboundConnection> box = co_await listener->next();
        // ListenerEnded carries the end of the listener up to `listenAndAdvertise`, the only place
        // that catches it.
        if (!box) throw ListenerEnded{};
        std::exception_ptr failure;
        try {
            // Waits until a caller of `next` takes the connection, so accepting pauses while a
            // connection waits to be taken.
            co_await handoff_.send(box);
        } catch (...) {
            failure = std::current_exception();
        }
        // Nobody took it: a connection is never dropped silently.
        if (failure) {
            // Closes the connection only if `box` still holds one.
            if (box) box->connection()->close();
            std::rethrow_exception(failure);
        }
    }
}

asio::awaitable<void> Receiving::advertise(std::int32_t port) {
    // A fresh collection of the wishes, starting with the current wish, so the name in effect is
    // advertised from the start. A repeated name does not restart the advertisement.
    const auto names = wishes_().map([](const ReceivingWish& wish) { return wish.deviceName; }).distinct();
    auto work = [this, port](std::string name) { return advertiseName(std::move(name), port); };
    co_await names.followLatest(std::move(work));
    // Once the names end, this failure ends the task scope, and with it accepting on this
    // listener.
    throw std::logic_error("the wishes ended");
}

asio::awaitable<void> Receiving::advertiseName(std::string name, std::int32_t port) {
    for (;;) {
        // With a listener on port 5000, the state is On(5000, advertised=true) while an attempt
        // runs and On(5000, advertised=false) once it ends. It turns true again after
        // `retryAfter_`, which is 10 seconds in the application.
        state_.set(On{port, true});
        try {
            auto advertisement = core::discovery::Advertisement::of(name, id_, platform_, port);
            co_await advertiser_.advertise(std::move(advertisement));
        } catch (const core::discovery::DiscoveryException&) {
        }
        // An advertisement ends only by failure; one that returned all the same is retried like one
        // that failed, after the pause, rather than at once and again and again.
        state_.set(On{port, false});
        co_await clock_.sleepFor(retryAfter_);
    }
}

}  // namespace twn::shared::receiving
