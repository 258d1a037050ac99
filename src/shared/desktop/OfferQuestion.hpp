#pragma once
// An open question about an incoming offer as the interface holds it: a plain value, answered
// through the engine by its id. Two questions are the same question when their ids are.

#include "core/admission/PromptRequest.hpp"

#include <cstdint>

namespace twn::shared::desktop {

struct OfferQuestion {
    std::uint64_t id = 0;
    core::admission::PromptRequest request;

    friend bool operator==(const OfferQuestion& a, const OfferQuestion& b) { return a.id == b.id; }
};

}  // namespace twn::shared::desktop
