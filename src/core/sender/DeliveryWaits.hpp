#pragma once
// The waits of the delivery loop between attempts: for the network, for a retry's due time, while
// the transfer is held. News (a candidate the last reach did not know, a network change) ends a wait
// early, though never before its earliest wake, and the user's cancel ends any of them at once.

#include "core/async/Clock.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/sender/CandidateRace.hpp"
#include "core/sender/Connector.hpp"
#include "core/sender/NetworkMonitor.hpp"
#include "core/sender/OutboundTransfer.hpp"

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

namespace twn::core::sender {

class DeliveryWaits {
public:
    /// Only stores its arguments. `cancelled` (the user's cancel), `race` (whose known candidates
    /// are not news) and `clock` must outlive the waits.
    DeliveryWaits(std::shared_ptr<OutboundTransfer> transfer, std::shared_ptr<Connector> connector,
                  std::shared_ptr<NetworkMonitor> network, const async::Signal& cancelled, const CandidateRace& race,
                  async::Clock& clock);
    DeliveryWaits(const DeliveryWaits&) = delete;
    DeliveryWaits& operator=(const DeliveryWaits&) = delete;

    /// Runs `work` unless the user cancels first: none then, and at once when the cancel is already
    /// there; otherwise what `work` gives.
    [[nodiscard]] asio::awaitable<std::optional<bool>> unlessCancelled(asio::awaitable<bool> work);
    /// Whether the network became available within `budget`; none waits as long as it takes.
    [[nodiscard]] asio::awaitable<bool> networkWithin(std::optional<async::Duration> budget);
    /// Waits until `due`; true when news cut the wait short (it still lasts until `earliest`).
    [[nodiscard]] asio::awaitable<bool> forRetry(async::TimeMark due, async::TimeMark earliest);
    /// Waits while held, until `wakeAt`; ends with false when this side's hold is released, and with
    /// true when news (listened to only when `listen`) cut it short, not before `earliest`.
    [[nodiscard]] asio::awaitable<bool> whilePaused(async::TimeMark wakeAt, async::TimeMark earliest, bool listen);
    /// Waits until `until`; false, as nothing cuts it short.
    [[nodiscard]] asio::awaitable<bool> sleepUntil(async::TimeMark until);

private:
    asio::awaitable<std::optional<bool>> untilCancelled(async::TaskScope& scope, asio::awaitable<bool> work);
    asio::awaitable<bool> pausedWaitIn(async::TaskScope& scope, async::TimeMark wakeAt, async::TimeMark earliest,
                                       bool listen, bool heldByMe);
    asio::awaitable<void> released();
    asio::awaitable<bool> heardBefore(async::TimeMark earliest, async::TimeMark wakeAt);
    asio::awaitable<void> news();
    asio::awaitable<void> firstNews(async::TaskScope& scope);

    const std::shared_ptr<OutboundTransfer> transfer_;
    const std::shared_ptr<Connector> connector_;
    const std::shared_ptr<NetworkMonitor> network_;
    const async::Signal& cancelled_;
    const CandidateRace& race_;
    async::Clock& clock_;
};

}  // namespace twn::core::sender
