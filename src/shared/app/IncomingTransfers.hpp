#pragma once
// The engine's coordinator of the receiving side. It builds the receiving machinery for one
// process (ledger, acceptance policy, resuming admission, inbound server), keeps the transfer
// history in step with what happens to incoming transfers, and offers what acts on incoming
// transfers as a whole: cancel, pause and resume one, clean up and expire stale data, forget a
// device. It publishes the live sessions (`active`), the transfers that wait for their sender
// (`waiting`), the open questions (`prompts`) and every transfer that has ended (`ended`).
//
// Construction starts nothing. The given scope runs the server's tasks: it must be cancelled and
// joined before this is destroyed. No lock of its own: the ledger, the history and the trust store
// serialise their own changes, and work on one transfer's data runs under the server's claim.

#include "core/admission/AcceptancePolicy.hpp"
#include "core/admission/InboundLedger.hpp"
#include "core/admission/InboundOutcome.hpp"
#include "core/admission/InboundRecord.hpp"
#include "core/admission/InboundRecordStore.hpp"
#include "core/admission/InboundStorage.hpp"
#include "core/admission/ResumingAdmission.hpp"
#include "core/admission/Room.hpp"
#include "core/admission/TransferLock.hpp"
#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/UnboundedQueue.hpp"
#include "core/channel/ConnectionSource.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "core/receiver/InboundServer.hpp"
#include "core/receiver/ReceiverSession.hpp"
#include "shared/app/PendingPrompts.hpp"
#include "shared/app/StorageFailure.hpp"
#include "shared/history/HistoryEntry.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/trust/TrustStore.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class Recorded;

class IncomingTransfers {
public:
    /// One accepted transfer for the user that has ended for good (completed, cancelled or
    /// failed; a lost connection leaves it waiting instead), or a new offer declined as too large
    /// because the storage could not take it.
    struct Ended {
        core::protocol::DeviceId sender;
        /// The name its history entry was written under; empty for a declined offer, which has none.
        std::string deviceName;
        core::protocol::message::Offer offer;
        core::admission::InboundOutcome outcome;
        /// Why storing failed here, for a transfer that failed so.
        std::optional<StorageFailure> storageFailure;
        /// The storage's answer, for an offer declined because of it.
        std::optional<core::admission::Room> room;
        friend bool operator==(const Ended&, const Ended&) = default;
    };

    /// The (sender, transfer id) pairs of the sessions receiving at this moment.
    using Receiving = std::set<core::admission::InboundTransferKey>;
    using DeclinedCallback = std::function<void(core::protocol::DeviceId, const core::protocol::message::Offer&,
                                                core::protocol::message::DeclineReason)>;

    /// Every reference must outlive this. `hello` is called anew for each connection,
    /// `knownDevicesOnly` at every offer. `onDeclined` may be empty.
    IncomingTransfers(core::async::TaskScope& scope, core::channel::ConnectionSource& source,
                      const core::crypto::CryptoProvider& crypto, const core::channel::DeviceIdentity& identity,
                      core::receiver::InboundServer::HelloSource hello, trust::TrustStore& trust,
                      std::function<bool()> knownDevicesOnly, core::admission::InboundStorage& storage,
                      core::admission::InboundRecordStore& records, history::TransferHistory& history,
                      core::admission::InboundLedger::NowMillis nowMillis, core::async::Clock& clock,
                      core::receiver::ReceiverSession::FailureCallback onUnexpectedFailure,
                      DeclinedCallback onDeclined = {});
    IncomingTransfers(const IncomingTransfers&) = delete;
    IncomingTransfers& operator=(const IncomingTransfers&) = delete;

    /// Starts the server's accept loop; called once, after `cleanUp`.
    core::async::TaskHandle<void> start();

    /// The live sessions of user transfers, in the order their offers arrived.
    [[nodiscard]] const core::async::Observable<std::vector<std::shared_ptr<core::receiver::ReceiverSession>>>& active()
        const {
        return server_.transfers();
    }
    [[nodiscard]] PendingPrompts& prompts() { return prompts_; }
    [[nodiscard]] core::admission::InboundLedger& ledger() { return ledger_; }
    [[nodiscard]] core::receiver::InboundServer& server() { return server_; }

    /// The in-progress records for the user that hold something or are paused and are not being
    /// received right now, newest activity first; a new list whenever the records or the receiving
    /// sessions change. Every call gives a new stream, collected on a one-at-a-time executor; no
    /// stream of this may outlive it.
    [[nodiscard]] core::async::Stream<std::vector<core::admission::InboundRecord>> waiting() const;
    /// The pairs being received right now, following the server's list of sessions.
    [[nodiscard]] core::async::Stream<Receiving> receivingNow() const;

    /// Every ended transfer and every offer declined for the storage, each exactly once and in the
    /// order they ended, however quickly they follow each other: a queue, never conflated, that keeps what nobody has
    /// taken yet. Its values go to whichever stream takes them first, so the engine collects it in one place.
    [[nodiscard]] core::async::Stream<Ended> ended();

    /// Cancels the transfer. A live or deciding session is told to cancel and waited for (its own
    /// end records it); an idle transfer in progress is cancelled in the ledger, its data deleted,
    /// and a Cancelled entry recorded — also when deleting its data fails, whose failure then goes
    /// on. False when there was nothing to cancel.
    [[nodiscard]] asio::awaitable<bool> cancel(core::protocol::DeviceId sender,
                                               core::protocol::message::TransferId transferId);
    /// Sets or clears the local hold of a transfer in progress; false when the ledger holds none.
    [[nodiscard]] asio::awaitable<bool> pause(core::protocol::DeviceId sender,
                                              core::protocol::message::TransferId transferId);
    [[nodiscard]] asio::awaitable<bool> resume(core::protocol::DeviceId sender,
                                               core::protocol::message::TransferId transferId);
    /// Once before the server starts: `expire`, then deletes the data of every transfer that is
    /// not in progress.
    [[nodiscard]] asio::awaitable<void> cleanUp();
    /// Deletes the expired records and, through the server's lock, their data; a Paused entry of
    /// such a transfer becomes Interrupted. Every record is dealt with; the first storage failure
    /// goes on afterwards (what it left behind goes at the next `cleanUp`).
    [[nodiscard]] asio::awaitable<void> expire();
    /// The user forgot the device: its records go, and their data through the server's lock. The
    /// history keeps its entries; live sessions go on to their own end.
    [[nodiscard]] asio::awaitable<void> forgetDevice(core::protocol::DeviceId id);

private:
    friend class Recorded;
    friend class RecordingAdmission;

    /// The server's `ifIdle`, reached only when called: the resuming admission is built first.
    class ServerLock final : public core::admission::TransferLock {
    public:
        explicit ServerLock(IncomingTransfers& owner) : owner_(owner) {}
        asio::awaitable<bool> ifIdle(core::protocol::DeviceId sender, core::protocol::message::TransferId transferId,
                                     Work work) override;

    private:
        IncomingTransfers& owner_;
    };

    /// A history entry of an interrupted transfer of the sender, with what each item holds.
    using HeldByEntry = std::vector<std::pair<history::HistoryEntry, std::map<std::int32_t, std::int64_t>>>;

    // For the two wrappers.
    [[nodiscard]] asio::awaitable<HeldByEntry> heldByInterrupted(core::protocol::DeviceId sender);
    [[nodiscard]] asio::awaitable<void> dropAdopted(core::protocol::DeviceId sender, HeldByEntry held);
    [[nodiscard]] asio::awaitable<void> recordWithdrawn(core::protocol::DeviceId sender,
                                                        core::protocol::message::Offer offer,
                                                        core::admission::InboundOutcome outcome);
    [[nodiscard]] asio::awaitable<void> recordEnd(core::protocol::DeviceId sender, std::string announcedName,
                                                  core::protocol::message::Offer offer,
                                                  core::admission::InboundOutcome outcome,
                                                  std::optional<StorageFailure> storageFailure);

    /// What the idle work of `cancel` found and what its deletion raised.
    struct IdleCancel {
        std::optional<core::admission::InboundRecord> cancelled;
        std::exception_ptr discardFailure;
    };
    [[nodiscard]] asio::awaitable<void> cancelWhileIdle(core::protocol::DeviceId sender,
                                                        core::protocol::message::TransferId transferId,
                                                        std::shared_ptr<IdleCancel> idle);
    [[nodiscard]] asio::awaitable<void> recordCancelled(core::admission::InboundRecord record);
    /// Keeps a handed-out transfer reachable for `cancel` while it lives.
    void noteRecorded(const std::shared_ptr<Recorded>& recorded);
    /// Gives up the stores of every live transfer of this key.
    void abandonStores(const core::protocol::DeviceId& sender, const core::protocol::message::TransferId& transferId);
    /// Deletes the data of each removed record (and with `endPauses` turns its Paused entry into
    /// Interrupted); the first failure goes on once every record is dealt with.
    [[nodiscard]] asio::awaitable<void> discardEach(std::vector<core::admission::InboundRecord> removed,
                                                    bool endPauses);
    /// Deletes a transfer's data unless a session of it is live (that one ends on its own).
    [[nodiscard]] asio::awaitable<void> discardWhenIdle(core::protocol::DeviceId sender,
                                                        core::protocol::message::TransferId transferId);

    trust::TrustStore& trust_;
    core::admission::InboundStorage& storage_;
    history::TransferHistory& history_;
    PendingPrompts prompts_;
    core::admission::InboundLedger ledger_;
    core::admission::AcceptancePolicy policy_;
    ServerLock lock_;
    std::shared_ptr<core::admission::ResumingAdmission> resuming_;
    DeclinedCallback onDeclined_;
    core::async::UnboundedQueue<Ended> ended_;
    std::mutex recordedMutex_;
    std::vector<std::weak_ptr<Recorded>> recorded_;
    core::receiver::InboundServer server_;
};

}  // namespace twn::shared::app
