#pragma once
// The receiving loop: while the user wants to receive, it keeps one listening socket open on a free
// port, advertises it under the device's name, and hands each accepted connection, one at a time, to
// whoever takes connections from it (the inbound server). It retries on its own after a failure to
// listen or to advertise; what it is doing is its observable state.

#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Rendezvous.hpp"
#include "core/async/Stream.hpp"
#include "core/channel/ConnectionSource.hpp"
#include "core/discovery/ServiceAdvertiser.hpp"
#include "core/protocol/DeviceId.hpp"
#include "shared/receiving/ListenerFactory.hpp"
#include "shared/receiving/ReceivingState.hpp"
#include "shared/receiving/ReceivingWish.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace twn::core::async {
class TaskScope;
}

namespace twn::shared::receiving {

class Receiving final : public core::channel::ConnectionSource {
public:
    /// The pause between attempts that the application uses.
    static constexpr core::async::Duration RETRY_AFTER = std::chrono::seconds(10);

    /// Each call starts a new collection of the wishes, beginning with the current wish.
    using Wishes = std::function<core::async::Stream<ReceivingWish>()>;

    /// `listeners`, `advertiser` and `clock` must outlive the loop's run.
    Receiving(Wishes wishes, ListenerFactory& listeners, core::discovery::ServiceAdvertiser& advertiser,
              core::protocol::DeviceId id, std::string platform, core::async::Duration retryAfter,
              core::async::Clock& clock);

    /// Follows the wishes for as long as it runs. Never returns normally: it ends by cancellation, by a
    /// failure from below, or with std::logic_error("the wishes ended") once the wishes have ended and
    /// the last one asked for nothing more. The state is Off after every end.
    [[nodiscard]] asio::awaitable<void> run();

    /// The next accepted connection, as soon as the loop hands one over. Never none: while nothing
    /// listens it waits. A cancelled call takes no connection.
    [[nodiscard]] asio::awaitable<std::optional<core::channel::InboundConnection>> next() override;

    [[nodiscard]] const core::async::Observable<ReceivingState>& state() const { return state_; }

private:
    // The current listener's `next` gave none.
    struct ListenerEnded {};

    asio::awaitable<void> follow(bool enabled);
    asio::awaitable<void> listenAndAdvertise();
    asio::awaitable<void> acceptAndAdvertise(core::async::TaskScope& scope, std::shared_ptr<Listener> listener);
    asio::awaitable<void> accept(std::shared_ptr<Listener> listener);
    asio::awaitable<void> advertise(std::int32_t port);
    asio::awaitable<void> advertiseName(std::string name, std::int32_t port);

    Wishes wishes_;
    ListenerFactory& listeners_;
    core::discovery::ServiceAdvertiser& advertiser_;
    core::protocol::DeviceId id_;
    std::string platform_;
    core::async::Duration retryAfter_;
    core::async::Clock& clock_;
    core::async::Observable<ReceivingState> state_{Off{}};
    core::async::Rendezvous<core::channel::InboundConnection> handoff_;
};

}  // namespace twn::shared::receiving
