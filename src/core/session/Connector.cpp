/*
 * Gives Connector a default awaitNew that ignores the known candidates and waits on
 * async::forever, so it never reports a new candidate.
 */
#include "core/session/Connector.hpp"

#include "core/async/Uncancellable.hpp"

namespace twn::core::session {

asio::awaitable<void> Connector::awaitNew(std::vector<CandidatePtr> /*known*/) { co_await async::forever(); }

}  // namespace twn::core::session
