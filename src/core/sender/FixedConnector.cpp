/*
 * Returns the candidate list stored at construction, the same on every call.
 */
#include "core/sender/FixedConnector.hpp"

namespace twn::core::sender {

asio::awaitable<std::vector<CandidatePtr>> FixedConnector::candidates() {
    co_return candidates_;
}

}  // namespace twn::core::sender
