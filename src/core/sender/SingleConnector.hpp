#pragma once
// The connector for a send to an address given by hand: exactly one candidate, around one opening
// function.

#include "core/sender/FixedConnector.hpp"
#include "core/sender/FunctionCandidate.hpp"

#include <memory>

namespace twn::core::sender {

/// A FixedConnector whose only candidate is a FunctionCandidate around `open`. An empty function
/// throws std::invalid_argument("open function missing").
[[nodiscard]] std::shared_ptr<FixedConnector> SingleConnector(FunctionCandidate::OpenFunction open);

}  // namespace twn::core::sender
