#pragma once
// A connector whose candidates are fixed at creation: it discovers nothing, remembers nothing, and
// hands out the same candidate objects on every call.

#include "core/sender/Connector.hpp"

#include <utility>
#include <vector>

namespace twn::core::sender {

class FixedConnector final : public Connector {
public:
    explicit FixedConnector(std::vector<CandidatePtr> candidates) : candidates_(std::move(candidates)) {}

    [[nodiscard]] bool discovers() const override { return false; }
    void authenticated(const CandidatePtr& /*candidate*/) override {}
    [[nodiscard]] asio::awaitable<std::vector<CandidatePtr>> candidates() override;

private:
    const std::vector<CandidatePtr> candidates_;
};

}  // namespace twn::core::sender
