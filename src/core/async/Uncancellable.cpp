#include "core/async/Uncancellable.hpp"

namespace twn::core::async {

asio::awaitable<void> forever() {
    // The node is held only by the context's wait service (for teardown) and weakly by the
    // cancellation slot, so a cancel or the end of the loop is the only way out.
    auto fileNowhere = [](detail::WaiterPtr<>) {};
    co_await detail::asyncWait<>(asio::use_awaitable, fileNowhere);
}

}  // namespace twn::core::async
