#pragma once
// What a browse reports about one instance name: resolved (or changed), or gone.

#include <string>
#include <variant>

#include "core/discovery/ResolvedService.hpp"

namespace twn::core::discovery {

struct Resolved {
    ResolvedService service;
    friend bool operator==(const Resolved&, const Resolved&) = default;
};

struct Lost {
    std::string instanceName;
    friend bool operator==(const Lost&, const Lost&) = default;
};

using BrowseEvent = std::variant<Resolved, Lost>;

/// The instance name the event is about.
[[nodiscard]] const std::string& instanceNameOf(const BrowseEvent& event);

/// "Resolved(service=...)" or "Lost(instanceName=...)".
[[nodiscard]] std::string toString(const BrowseEvent& event);

}  // namespace twn::core::discovery
