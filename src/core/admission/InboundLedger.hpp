#pragma once
// The receiver's memory of the incoming transfers it admitted: what makes an interrupted transfer
// resumable. It answers whether an offer is new, continues a transfer in progress, was completed,
// cancelled, failed or no longer matches; keeps the pause state and the held bytes that outlive a
// connection; and forgets transfers after fixed lifetimes and beyond a fixed number of records.
//
// Lifetimes run on the injected wall clock against times stored in the records, so they go on
// across restarts. One task lock serialises every operation; the store is only called with it
// held (lock order: ledger, then store).

#include "core/admission/InboundOutcome.hpp"
#include "core/admission/InboundRecord.hpp"
#include "core/admission/InboundRecordStore.hpp"
#include "core/admission/InboundStorage.hpp"
#include "core/async/AsyncMutex.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/ErrorCode.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace twn::core::admission {

namespace inbound_lookup {
/// No usable record: the offer is a new transfer.
struct New {
    friend bool operator==(const New&, const New&) = default;
};
/// The record is in progress and its items match the offer.
struct Resume {
    InboundRecord record;
    friend bool operator==(const Resume&, const Resume&) = default;
};
/// The transfer was completed and its items match.
struct AlreadyCompleted {
    InboundRecord record;
    friend bool operator==(const AlreadyCompleted&, const AlreadyCompleted&) = default;
};
/// The transfer was cancelled on this side.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
/// The transfer failed with `code` and its items match.
struct Failed {
    protocol::message::ErrorCode code;
    friend bool operator==(const Failed&, const Failed&) = default;
};
/// A live record exists under this transfer id, but its items differ from the offer.
struct Mismatch {
    InboundRecord record;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
};
}  // namespace inbound_lookup

class InboundLedger {
public:
    /// The ledger's answer to an offer.
    class Lookup : public std::variant<inbound_lookup::New, inbound_lookup::Resume, inbound_lookup::AlreadyCompleted,
                                       inbound_lookup::Cancelled, inbound_lookup::Failed, inbound_lookup::Mismatch> {
    public:
        using New = inbound_lookup::New;
        using Resume = inbound_lookup::Resume;
        using AlreadyCompleted = inbound_lookup::AlreadyCompleted;
        using Cancelled = inbound_lookup::Cancelled;
        using Failed = inbound_lookup::Failed;
        using Mismatch = inbound_lookup::Mismatch;

        using variant::variant;
    };

    /// Wall-clock milliseconds since 1970.
    using NowMillis = std::function<std::int64_t()>;

    /// A record expires this long after its last activity.
    static constexpr std::chrono::milliseconds LIFETIME = std::chrono::minutes(75);
    /// A paused record in progress lives at least this long after its pause began.
    static constexpr std::chrono::milliseconds PAUSED_LIFETIME = std::chrono::hours(24) + std::chrono::minutes(75);
    /// Records kept; an admission that makes the store hold more evicts the surplus.
    static constexpr std::size_t MAX_RECORDS = 200;

    /// Reads nothing yet: the store is first read by the first operation.
    InboundLedger(InboundRecordStore& store, NowMillis nowMillis);
    InboundLedger(const InboundLedger&) = delete;
    InboundLedger& operator=(const InboundLedger&) = delete;
    /// Streams of `pausedHere` must not outlive the ledger.
    ~InboundLedger() = default;

    /// The wall clock the ledger measures lifetimes on; the receiving side uses it as its own.
    [[nodiscard]] std::int64_t nowMillis() const { return nowMillis_(); }

    /// Every record, replaced as a whole on each change; empty until the first operation has run.
    /// A record written by an operation moves to the end.
    [[nodiscard]] const async::Observable<std::vector<InboundRecord>>& records() const { return records_; }

    /// Classifies an offer against the record of its key; writes nothing.
    [[nodiscard]] asio::awaitable<Lookup> lookup(protocol::DeviceId sender, protocol::message::Offer offer);

    /// Enters a fresh in-progress record for an admitted new offer (replacing any record of its key),
    /// then keeps at most MAX_RECORDS; answers the evicted records that were in progress, whose
    /// data the caller is to discard.
    [[nodiscard]] asio::awaitable<std::vector<InboundRecord>> accepted(protocol::DeviceId sender,
                                                                       protocol::message::Offer offer);

    /// Refreshes the last activity and the held bytes of an in-progress record.
    [[nodiscard]] asio::awaitable<void> stillReceiving(protocol::DeviceId sender, protocol::message::Offer offer,
                                                       std::int64_t heldBytes);

    /// Sets or clears the local hold of a live in-progress record; true when such a record exists
    /// (also when the flag was already so).
    [[nodiscard]] asio::awaitable<bool> pauseHere(protocol::DeviceId sender, protocol::message::TransferId transferId,
                                                  bool paused);

    /// Sets or clears the sender's hold of an in-progress record.
    [[nodiscard]] asio::awaitable<void> pausedBySender(protocol::DeviceId sender,
                                                       protocol::message::TransferId transferId, bool paused);

    /// Whether the record of the key is held here: the present answer when collected, then each
    /// change. Never ends by itself.
    [[nodiscard]] async::Stream<bool> pausedHere(protocol::DeviceId sender, protocol::message::TransferId transferId);

    /// Records how a receiving conversation ended. A lost connection keeps the transfer resumable
    /// with `heldBytes`; a cancel by the sender forgets it; an outcome before any transfer existed
    /// changes nothing.
    [[nodiscard]] asio::awaitable<void> ended(protocol::DeviceId sender, protocol::message::Offer offer,
                                              InboundOutcome outcome, std::int64_t heldBytes);

    /// Turns a live in-progress record into Cancelled and answers it as it was before; none (and
    /// nothing written) otherwise.
    [[nodiscard]] asio::awaitable<std::optional<InboundRecord>> cancelledWhileIdle(
        protocol::DeviceId sender, protocol::message::TransferId transferId);

    /// Lowers the held bytes (never below 0) after held data moved to another transfer.
    [[nodiscard]] asio::awaitable<void> gaveAway(protocol::DeviceId sender, protocol::message::TransferId transferId,
                                                 std::int64_t bytes);

    /// Turns the given record, when in progress, into Failed(InvalidMessage); true when it did.
    [[nodiscard]] asio::awaitable<bool> mismatched(InboundRecord record);

    /// Deletes every expired record; answers those that were in progress.
    [[nodiscard]] asio::awaitable<std::vector<InboundRecord>> expire();

    /// The live in-progress records of one sender, in store order.
    [[nodiscard]] asio::awaitable<std::vector<InboundRecord>> inProgressFrom(protocol::DeviceId sender);

    /// The keys of every live in-progress record, in store order.
    [[nodiscard]] asio::awaitable<std::vector<InboundTransferKey>> inProgress();

    /// Deletes every record of the sender; answers those that were in progress.
    [[nodiscard]] asio::awaitable<std::vector<InboundRecord>> forget(protocol::DeviceId sender);

private:
    class PausedHereSource;

    // Takes the lock and, the first time, fills the published list from the store.
    [[nodiscard]] asio::awaitable<async::AsyncMutex::Guard> locked();
    // Writes the store first, so the list never shows a change the store refused.
    [[nodiscard]] asio::awaitable<void> put(InboundRecord record);
    [[nodiscard]] asio::awaitable<void> erase(const protocol::DeviceId& sender,
                                              const protocol::message::TransferId& transferId);
    // Publishes the list without the records of these keys.
    void dropFromList(const std::vector<InboundTransferKey>& keys);
    // Erases every record given, publishing the list once, and hands back those that were still in
    // progress.
    [[nodiscard]] asio::awaitable<std::vector<InboundRecord>> eraseAll(std::vector<InboundRecord> doomed);
    [[nodiscard]] bool isExpired(const InboundRecord& record) const;
    [[nodiscard]] InboundRecord fresh(protocol::DeviceId sender, protocol::message::Offer offer,
                                      InboundRecord::State state) const;
    [[nodiscard]] asio::awaitable<std::vector<InboundRecord>> enforceCapacity();

    InboundRecordStore& store_;
    NowMillis nowMillis_;
    async::AsyncMutex mutex_;
    async::Observable<std::vector<InboundRecord>> records_;
    bool loaded_ = false;
};

/// "New", "Resume(record=InboundRecord(...))", "Cancelled", "Failed(code=Storage)", ...
[[nodiscard]] std::string toString(const InboundLedger::Lookup& lookup);

}  // namespace twn::core::admission
