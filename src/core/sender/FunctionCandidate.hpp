#pragma once
// A candidate made from an opening function. Two of them are equal only when they hold the very
// same function object, so copies of one candidate count as one in the callers' sets.

#include "core/sender/Candidate.hpp"

#include <functional>
#include <memory>

namespace twn::core::sender {

class FunctionCandidate final : public Candidate {
public:
    /// Opens a connection, or gives null when the address cannot be reached.
    using OpenFunction = std::function<asio::awaitable<std::shared_ptr<channel::RawConnection>>()>;

    /// A null or empty function throws std::invalid_argument("open function missing").
    explicit FunctionCandidate(std::shared_ptr<const OpenFunction> open);

    [[nodiscard]] asio::awaitable<std::shared_ptr<channel::RawConnection>> open() override;
    [[nodiscard]] bool equals(const Candidate& other) const override;
    [[nodiscard]] std::size_t hash() const override;

    [[nodiscard]] const std::shared_ptr<const OpenFunction>& function() const { return open_; }

private:
    std::shared_ptr<const OpenFunction> open_;
};

}  // namespace twn::core::sender
