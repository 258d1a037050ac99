#pragma once
// How the sender reaches one device: the candidates to try, best first, whether more can turn up
// later, and being told which candidate led to the authenticated device. Used by several tasks at
// once (a sender races candidates while it waits for new ones).

#include "core/sender/Candidate.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <vector>

namespace twn::core::sender {

class Connector {
public:
    Connector() = default;
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;
    virtual ~Connector() = default;

    /// True when the connector learns further candidates from discovery, so that `awaitNew` can end;
    /// false when its candidates are fixed.
    [[nodiscard]] virtual bool discovers() const = 0;

    /// Told once a handshake over a connection opened by `candidate` has proven the expected device;
    /// never for a candidate whose handshake failed.
    virtual void authenticated(const CandidatePtr& candidate) = 0;

    /// Returns once the connector has a candidate that is not in `known` (compared by value). May wait
    /// indefinitely; the caller cancels it when it no longer cares. This default never returns
    /// normally: it waits until the calling task is cancelled.
    [[nodiscard]] virtual asio::awaitable<void> awaitNew(std::vector<CandidatePtr> known);

    /// The candidates available now, best first; possibly empty; may wait a little before answering.
    [[nodiscard]] virtual asio::awaitable<std::vector<CandidatePtr>> candidates() = 0;
};

}  // namespace twn::core::sender
