#pragma once
// One way to open a connection to a device (an address seen by discovery, or an address given by
// hand). Candidates compare by value: the registry's candidate for an endpoint equals every other
// candidate it makes for that endpoint, which is what the callers' sets of known candidates rely on.

#include "core/channel/RawConnection.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace twn::core::sender {

class Candidate {
public:
    Candidate() = default;
    Candidate(const Candidate&) = delete;
    Candidate& operator=(const Candidate&) = delete;
    virtual ~Candidate() = default;

    /// A fresh connection to this candidate, owned (and closed) by the caller; null when it cannot be
    /// reached. Failures other than "unreachable" pass to the caller unchanged.
    [[nodiscard]] virtual asio::awaitable<std::shared_ptr<channel::RawConnection>> open() = 0;

    /// Equality by value; candidates of different types are never equal.
    [[nodiscard]] virtual bool equals(const Candidate& other) const = 0;
    /// Consistent with `equals`.
    [[nodiscard]] virtual std::size_t hash() const = 0;

    friend bool operator==(const Candidate& a, const Candidate& b) { return a.equals(b); }
};

using CandidatePtr = std::shared_ptr<Candidate>;

/// For sets and maps of candidates held by pointer: hash and compare the candidates, not the pointers.
struct CandidateHash {
    std::size_t operator()(const CandidatePtr& candidate) const { return candidate ? candidate->hash() : 0; }
};
struct CandidateEqual {
    bool operator()(const CandidatePtr& a, const CandidatePtr& b) const {
        if (!a || !b) return a == b;
        return a->equals(*b);
    }
};

}  // namespace twn::core::sender
