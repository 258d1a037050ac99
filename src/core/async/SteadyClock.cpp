#include "core/async/SteadyClock.hpp"

#include <asio/steady_timer.hpp>

namespace twn::core::async {

TimeMark SteadyClock::now() const {
    return TimeMark{std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch())};
}

void SteadyClock::startWait(TimeMark deadline, detail::WaiterPtr<> node, const asio::any_io_executor& executor) {
    const auto expiry = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline.sinceOrigin));
    auto timer = std::make_shared<asio::steady_timer>(executor, expiry);
    // The hook runs on the waiter's executor, the timer's own, so it may touch the timer. It holds
    // the timer only weakly: the pending wait below keeps it alive until it completes.
    node->setAbandon([weak = std::weak_ptr<asio::steady_timer>(timer)] {
        if (auto held = weak.lock()) held->cancel();
    });
    timer->async_wait([timer, node = std::move(node)](std::error_code error) {
        if (!error) detail::claimAndFire(node);
    });
}

}  // namespace twn::core::async
