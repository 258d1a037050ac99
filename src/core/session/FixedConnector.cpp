/*
 * Serves a fixed candidate list: candidates returns a copy of candidates_ on every call.
 */
#include "core/session/FixedConnector.hpp"

namespace twn::core::session {

asio::awaitable<std::vector<CandidatePtr>> FixedConnector::candidates() { co_return candidates_; }

}  // namespace twn::core::session
