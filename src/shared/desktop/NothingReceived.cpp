/*
 * Implements inbound storage that keeps nothing. Queries answer empty or Enough, cleanups and
 * moves finish at once, and open throws std::logic_error with OPEN_REFUSED.
 */
#include "shared/desktop/NothingReceived.hpp"

#include <stdexcept>
#include <string>

namespace twn::shared::desktop {

using core::protocol::DeviceId;
using core::protocol::message::Offer;
using core::protocol::message::TransferId;

asio::awaitable<void> NothingReceived::deleteOrphans(std::set<core::admission::InboundTransferKey>) {
    co_return;
}

asio::awaitable<void> NothingReceived::discard(DeviceId, TransferId) {
    co_return;
}

asio::awaitable<core::admission::Room> NothingReceived::roomFor(DeviceId, Offer) {
    co_return core::admission::Room::Enough{};
}

asio::awaitable<void> NothingReceived::movePartial(DeviceId, TransferId, std::int32_t, TransferId, std::int32_t) {
    co_return;
}

asio::awaitable<std::shared_ptr<core::admission::InboundTransfer>> NothingReceived::open(DeviceId, Offer, bool) {
    // The throw happens when the coroutine runs, so the awaiting caller receives the logic_error.
    // The co_return after it only makes this function a coroutine.
    throw std::logic_error(std::string(OPEN_REFUSED));
    co_return nullptr;
}

asio::awaitable<std::map<std::int32_t, std::int64_t>> NothingReceived::partials(DeviceId, TransferId) {
    co_return std::map<std::int32_t, std::int64_t>{};
}

}  // namespace twn::shared::desktop
