/*
 * Wraps one opening function in a FixedConnector whose single candidate is a FunctionCandidate,
 * throwing on an empty function before anything is built.
 */
#include "core/sender/SingleConnector.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace twn::core::sender {

std::shared_ptr<FixedConnector> SingleConnector(FunctionCandidate::OpenFunction open) {
    if (!open) throw std::invalid_argument("open function missing");
    // The candidate holds the function through a shared pointer to const.
    auto function = std::make_shared<const FunctionCandidate::OpenFunction>(std::move(open));
    std::vector<CandidatePtr> candidates{std::make_shared<FunctionCandidate>(std::move(function))};
    return std::make_shared<FixedConnector>(std::move(candidates));
}

}  // namespace twn::core::sender
