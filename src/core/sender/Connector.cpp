/*
 * Default awaitNew for connectors whose candidates never change: it only ends when cancelled.
 */
#include "core/sender/Connector.hpp"

#include "core/async/Uncancellable.hpp"

namespace twn::core::sender {

asio::awaitable<void> Connector::awaitNew(std::vector<CandidatePtr> /*known*/) {
    co_await async::forever();
}

}  // namespace twn::core::sender
