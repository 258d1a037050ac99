#pragma once
// Reaches one device: races its candidate connections, staggered, and gives the first session that
// proves the expected device, or else the most telling failure. Remembers the candidates it knew, so
// that a later wait can tell a new one from an old one.

#include "core/async/Clock.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/sender/AttemptRules.hpp"
#include "core/sender/Candidate.hpp"
#include "core/sender/Connector.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SenderSession.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::core::sender {

class CandidateRace {
public:
    /// Most candidates started in one reach.
    static constexpr std::int32_t MAX_CANDIDATES = 8;
    /// How long a reach gives the started candidates before it starts the next.
    static constexpr async::Duration CONNECT_STAGGER = std::chrono::milliseconds(250);
    /// How long a reach waits for a new candidate once every started one has failed.
    static constexpr async::Duration REACH_WINDOW = std::chrono::seconds(10);

    /// Only stores its arguments. `crypto`, `identity`, `cancelled` (the user's cancel), `clock` and
    /// `pool` must outlive the race.
    CandidateRace(std::shared_ptr<OutboundTransfer> transfer, std::shared_ptr<Connector> connector,
                  const crypto::CryptoProvider& crypto, const channel::DeviceIdentity& identity,
                  protocol::message::Hello hello, const async::Signal& cancelled, async::Clock& clock,
                  asio::thread_pool& pool);
    CandidateRace(const CandidateRace&) = delete;
    CandidateRace& operator=(const CandidateRace&) = delete;

    /// Gives the first session that proves `expected` (any device when none). When it `givesWay`,
    /// the user's cancel ends it with Nobody as soon as none of its connections is in flight, however
    /// long the connector's list or news of more candidates would take. Sessions it does not hand on
    /// are closed.
    [[nodiscard]] asio::awaitable<Reached> reach(std::optional<protocol::DeviceId> expected,
                                                 SenderSession::Confirm confirm, bool givesWay = true);

    /// The candidates the latest finished reach knew of.
    [[nodiscard]] std::vector<CandidatePtr> known() const;
    /// The failure of the latest handshake that failed during a reach; never cleared. Any thread.
    [[nodiscard]] std::optional<channel::HandshakeFailure> lastHandshakeFailure() const;

private:
    using CandidateSet = std::unordered_set<CandidatePtr, CandidateHash, CandidateEqual>;
    struct Race;

    asio::awaitable<Reached> raceCandidates(async::TaskScope& scope, std::shared_ptr<Race> race);
    asio::awaitable<void> tryCandidate(CandidatePtr candidate, std::shared_ptr<Race> race);
    asio::awaitable<std::optional<std::vector<CandidatePtr>>> listUnlessCancelled(async::TaskScope& scope,
                                                                                  bool givesWay);

    const std::shared_ptr<OutboundTransfer> transfer_;
    const std::shared_ptr<Connector> connector_;
    const crypto::CryptoProvider& crypto_;
    const channel::DeviceIdentity& identity_;
    const protocol::message::Hello hello_;
    const async::Signal& cancelled_;
    async::Clock& clock_;
    asio::thread_pool& pool_;

    CandidateSet known_;

    mutable std::mutex mutex_;
    std::optional<channel::HandshakeFailure> lastHandshakeFailure_;
};

}  // namespace twn::core::sender
