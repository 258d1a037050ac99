#pragma once
// Decides every offer by what the inbound ledger knows of it: a transfer in progress resumes where
// its data stopped, a completed one is accepted again without storing anything, a cancelled,
// failed or changed one is refused, and a new one goes to the new-offer policy. A new transfer,
// once accepted, is opened in the storage, entered in the ledger, and may take over the partial
// files that the sender's earlier unfinished transfers left for the same files.
//
// It keeps no state between decisions. Work on another transfer's stored data (taking over its
// partials, discarding it) runs only through the transfer lock, so it never races a session that
// is writing that data; a transfer whose session is live is skipped (one whose connection is
// already gone is given a moment to end first: the sender that crashed is usually the one offering).

#include "core/admission/Admission.hpp"
#include "core/admission/DeviceDirectory.hpp"
#include "core/admission/InboundLedger.hpp"
#include "core/admission/InboundStorage.hpp"
#include "core/admission/InboundTransfer.hpp"
#include "core/admission/NewOfferPolicy.hpp"
#include "core/admission/TransferLock.hpp"
#include "core/async/Stream.hpp"
#include "core/channel/Peer.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace twn::core::admission {

class ResumingAdmission : public Admission {
public:
    /// Whether the sender's recorded transfers may go on (false for a blocked or unknown sender).
    using MayResume = std::function<asio::awaitable<bool>(protocol::DeviceId)>;

    /// One partial item of an earlier transfer that an item of a new offer could take over.
    struct Adoptable {
        /// The earlier transfer and the index of the item in its offer.
        std::pair<protocol::message::TransferId, std::int32_t> source;
        /// The bytes of that item held in the storage.
        std::int64_t bytes = 0;
        /// The last activity of the earlier transfer, wall-clock milliseconds.
        std::int64_t lastActivity = 0;
        friend bool operator==(const Adoptable&, const Adoptable&) = default;
    };

    /// The transfer of an admitted new or resumed offer: forwards to the storage's handle and keeps
    /// the ledger's record of it current (on `end`, and while data flows at most once per
    /// REFRESH_INTERVAL).
    class Recorded final : public InboundTransfer {
    public:
        /// `baseHeldBytes`: what the ledger knew as held when the transfer was admitted.
        Recorded(InboundLedger& ledger, protocol::DeviceId sender, protocol::message::Offer offer,
                 std::shared_ptr<InboundTransfer> inner, std::int64_t baseHeldBytes);

        async::Stream<bool> pausedHere() override;
        asio::awaitable<void> append(std::span<const std::uint8_t> bytes) override;
        asio::awaitable<void> appendBuffer(std::vector<std::uint8_t>& bytes) override;
        asio::awaitable<void> begin(std::int32_t index, std::int64_t offset) override;
        asio::awaitable<void> end(InboundOutcome outcome) override;
        asio::awaitable<std::vector<protocol::message::HeldItem>> held() override;
        asio::awaitable<void> pausedBySender(bool paused) override;
        asio::awaitable<void> store(std::int32_t index) override;
        asio::awaitable<void> storeAll(std::vector<std::int32_t> indexes) override;

        /// What every report to the ledger carries: the sum held per item once `held` has run,
        /// before that what the ledger knew at admission.
        [[nodiscard]] std::int64_t heldTotal() const;
        [[nodiscard]] const std::shared_ptr<InboundTransfer>& inner() const { return inner_; }

    private:
        /// Counts `size` more bytes of the open item, and tells the ledger now and then.
        asio::awaitable<void> appended(std::size_t size);

        InboundLedger& ledger_;
        protocol::DeviceId sender_;
        protocol::message::Offer offer_;
        std::shared_ptr<InboundTransfer> inner_;
        std::int64_t baseHeldBytes_;
        std::int64_t lastRefresh_;
        std::optional<std::vector<std::int64_t>> heldPerItem_;
        std::int32_t currentIndex_ = -1;
    };

    /// The transfer of an offer whose every item was stored before: everything is held, and
    /// nothing is stored again.
    class AlreadyStored final : public InboundTransfer {
    public:
        explicit AlreadyStored(protocol::message::Offer offer) : offer_(std::move(offer)) {}

        asio::awaitable<void> append(std::span<const std::uint8_t> bytes) override;
        asio::awaitable<void> begin(std::int32_t index, std::int64_t offset) override;
        asio::awaitable<void> end(InboundOutcome outcome) override;
        asio::awaitable<std::vector<protocol::message::HeldItem>> held() override;
        asio::awaitable<void> pausedBySender(bool paused) override;
        asio::awaitable<void> store(std::int32_t index) override;

    private:
        protocol::message::Offer offer_;
    };

    /// The least time between two reports of progress to the ledger while data arrives.
    static constexpr std::chrono::milliseconds REFRESH_INTERVAL = std::chrono::minutes(5);

    /// The answer the receiving side gives by the store of known devices: a sender's recorded
    /// transfers go on only while the store knows the sender and does not block it. An unknown
    /// sender (one the user forgot, or never confirmed) cannot resume or take over data held
    /// under its id. `directory` must outlive the function.
    [[nodiscard]] static MayResume knownAndNotBlocked(DeviceDirectory& directory);

    /// All five must outlive the admission and every transfer it hands out.
    ResumingAdmission(InboundLedger& ledger, InboundStorage& storage, NewOfferPolicy& newOffers, MayResume mayResume,
                      TransferLock& idle);

    asio::awaitable<Decision> decide(channel::Peer peer, protocol::message::Hello peerHello,
                                     protocol::message::Offer offer) override;
    asio::awaitable<void> withdrawn(channel::Peer peer, protocol::message::Offer offer,
                                    InboundOutcome outcome) override;

private:
    // The policy said yes: open, enter, take over partials, discard what the ledger evicted.
    asio::awaitable<Decision> admitNew(protocol::DeviceId sender, protocol::message::Offer offer);
    asio::awaitable<void> adoptPartials(protocol::DeviceId sender, protocol::message::Offer offer);
    // Moves one candidate inside the earlier transfer's lock; the bytes moved, none when the
    // transfer was busy or the item is no longer a partial that fits.
    asio::awaitable<std::optional<std::int64_t>> adopt(protocol::DeviceId sender, Adoptable candidate,
                                                       protocol::message::TransferId to, std::int32_t toIndex,
                                                       std::int64_t toSize);
    asio::awaitable<void> moveIfStillPartial(protocol::DeviceId sender, Adoptable candidate,
                                             protocol::message::TransferId to, std::int32_t toIndex,
                                             std::int64_t toSize, std::shared_ptr<std::optional<std::int64_t>> moved);
    asio::awaitable<Decision> resume(protocol::DeviceId sender, protocol::message::Offer offer, std::int64_t heldBytes);
    asio::awaitable<void> endAndDiscard(protocol::DeviceId sender, protocol::message::Offer offer,
                                        InboundOutcome outcome);
    // Discards a transfer's data only while no session of it is live; a live one ends on its own.
    asio::awaitable<void> discardWhenIdle(protocol::DeviceId sender, protocol::message::TransferId transferId);

    InboundLedger& ledger_;
    InboundStorage& storage_;
    NewOfferPolicy& newOffers_;
    MayResume mayResume_;
    TransferLock& idle_;
};

}  // namespace twn::core::admission
