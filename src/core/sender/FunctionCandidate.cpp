#include "core/sender/FunctionCandidate.hpp"

#include <stdexcept>
#include <utility>

namespace twn::core::sender {

namespace {

// Holds the function for as long as the opening runs: a coroutine made by a capturing lambda only
// points at that lambda.
asio::awaitable<std::shared_ptr<channel::RawConnection>> runOpen(
    std::shared_ptr<const FunctionCandidate::OpenFunction> open) {
    co_return co_await (*open)();
}

}  // namespace

FunctionCandidate::FunctionCandidate(std::shared_ptr<const OpenFunction> open) : open_(std::move(open)) {
    if (!open_ || !*open_) throw std::invalid_argument("open function missing");
}

asio::awaitable<std::shared_ptr<channel::RawConnection>> FunctionCandidate::open() {
    return runOpen(open_);
}

bool FunctionCandidate::equals(const Candidate& other) const {
    const auto* candidate = dynamic_cast<const FunctionCandidate*>(&other);
    return candidate != nullptr && candidate->open_ == open_;
}

std::size_t FunctionCandidate::hash() const {
    return std::hash<const OpenFunction*>{}(open_.get());
}

}  // namespace twn::core::sender
