#include "shared/app/OutgoingTransfers.hpp"

#include "core/async/UnboundedQueue.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/channel/Peer.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/text/DisplayText.hpp"
#include "core/sender/OutboundTransfer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace twn::shared::app {

namespace admission = core::admission;
namespace sender = core::sender;
namespace session = core::session;
namespace message = core::protocol::message;
using core::async::TaskHandle;
using core::channel::Peer;
using core::protocol::DeviceId;
using core::protocol::text::DisplayText;
using history::Direction;
using history::HistoryOutcome;

history::HistoryOutcome historyOutcome(const sender::SendResult& result) {
    return std::visit(
        [](const auto& ended) -> HistoryOutcome {
            using Case = std::decay_t<decltype(ended)>;
            if constexpr (std::is_same_v<Case, sender::send_result::Completed>) return HistoryOutcome::Completed;
            if constexpr (std::is_same_v<Case, sender::send_result::Declined>) return HistoryOutcome::Declined;
            if constexpr (std::is_same_v<Case, sender::send_result::Cancelled>) return HistoryOutcome::Cancelled;
            if constexpr (std::is_same_v<Case, sender::send_result::Interrupted>) return HistoryOutcome::Interrupted;
            if constexpr (std::is_same_v<Case, sender::send_result::MayHaveBeenDelivered>) {
                return HistoryOutcome::Unconfirmed;
            }
            return HistoryOutcome::Failed;
        },
        result);
}

// ---------------------------------------------------------------------------------------------
// Telling ended sends: one queue per collector, so a slow collector loses nothing and a collector
// that has gone holds nothing back.

using EndedQueue = core::async::UnboundedQueue<OutgoingTransfers::Ended>;

struct OutgoingTransfers::Listeners {
    std::mutex mutex;
    std::vector<std::weak_ptr<EndedQueue>> queues;

    void add(const std::shared_ptr<EndedQueue>& queue) {
        std::lock_guard lock(mutex);
        std::erase_if(queues, [](const std::weak_ptr<EndedQueue>& held) { return held.expired(); });
        queues.push_back(queue);
    }
    void publish(const Ended& ended) {
        std::vector<std::shared_ptr<EndedQueue>> live;
        {
            std::lock_guard lock(mutex);
            for (const auto& held : queues) {
                if (auto queue = held.lock()) live.push_back(std::move(queue));
            }
        }
        for (const auto& queue : live) queue->push(ended);
    }
};

namespace {

class EndedSource final : public core::async::StreamSource<OutgoingTransfers::Ended> {
public:
    explicit EndedSource(std::shared_ptr<EndedQueue> queue) : queue_(std::move(queue)) {}
    asio::awaitable<std::optional<OutgoingTransfers::Ended>> next() override {
        OutgoingTransfers::Ended ended = co_await queue_->receive();
        co_return std::optional<OutgoingTransfers::Ended>(std::move(ended));
    }

private:
    std::shared_ptr<EndedQueue> queue_;
};

bool dataMoves(const sender::SendProgress& progress) {
    const auto* connected = std::get_if<sender::send_progress::Connected>(&progress);
    return connected != nullptr && (std::holds_alternative<sender::sender_state::Sending>(connected->state) ||
                                    std::holds_alternative<sender::sender_state::AwaitingCompletion>(connected->state));
}

/// How long a taken-over hold has lasted, in milliseconds: from 0 up to the pause limit, whatever
/// the stored time says (it is anyone's number, and the clock may have moved since it was checked).
std::int64_t heldFor(std::int64_t now, std::int64_t since) {
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(now, since, &elapsed))
        elapsed = since < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    return std::clamp<std::int64_t>(elapsed, 0, transfer::HeldSends::PAUSE_LIMIT_MILLIS);
}

asio::awaitable<void> stopWatchers(TaskHandle<void> watching, TaskHandle<void> holding) {
    watching.cancel();
    holding.cancel();
    co_await watching.wait();
    co_await holding.wait();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One send while it runs. Its fields need no lock: every step runs on the core loop, `met` and
// `confirm` while the sender runs, `noteHold` only from the one holding watcher, `continueHold`
// before the watchers exist and the end of `finish` after they have stopped.

class OutgoingTransfers::Run {
public:
    Run(OutgoingTransfers& owner, SendTarget target, message::Offer offer)
        : owner_(owner), target_(std::move(target)), offer_(std::move(offer)) {}

    static asio::awaitable<void> met(std::shared_ptr<Run> run, Peer peer, message::Hello hello) {
        std::string name = DisplayText::deviceName(hello.name, hello.platform);
        co_await run->owner_.trust_.seen(peer.deviceId(), name);
        run->reachedPeer_ = std::move(peer);
        run->reachedName_ = std::move(name);
        run->reachedPlatform_ = std::move(hello.platform);
    }

    static asio::awaitable<bool> confirm(std::shared_ptr<Run> run, Peer peer, message::Hello hello) {
        trust::DevicePresentation presentation =
            run->owner_.trust_.present(peer.deviceId(), hello.name, hello.platform);
        // Confirmed by another send meanwhile: nothing to ask, and nothing to confirm at the end.
        if (!presentation.needsSendConfirmation) co_return true;
        // No time limit, but a cancelled send stops waiting here; a failure reaches the session.
        const bool answer = co_await run->owner_.confirmer_.confirm(std::move(presentation));
        run->userConfirmed_ = answer;
        co_return answer;
    }

    /// Takes over the hold an earlier process left on the same files to the same device: the send
    /// starts held by this side, the time already held counting against the pause limit.
    static asio::awaitable<void> continueHold(std::shared_ptr<Run> run,
                                              std::shared_ptr<sender::TransferSender> sender) {
        auto* held = run->owner_.held_;
        if (held == nullptr || !run->target_.deviceId) co_return;
        std::optional<transfer::HeldSends::Held> taken = co_await held->takeOver(*run->target_.deviceId, run->offer_);
        if (!taken) co_return;
        run->heldSince_ = taken->since;
        sender->pause(std::chrono::milliseconds(heldFor(held->now(), taken->since)));
        co_await run->owner_.history_.dropUnfinished(Direction::Sent, *run->target_.deviceId, taken->offer.transferId);
    }

    /// Runs the delivery with its two watchers, then records how it ended. A failure or cancel of the
    /// delivery stops the watchers and passes on with nothing recorded.
    static asio::awaitable<void> finish(std::shared_ptr<Run> run, std::shared_ptr<sender::TransferSender> sender,
                                        std::shared_ptr<sender::OutboundTransfer> outbound) {
        OutgoingTransfers& owner = run->owner_;
        auto moved = std::make_shared<std::atomic<bool>>(false);
        auto watching = owner.scope_.launch(watchMoved(sender, moved));
        auto holding = owner.scope_.launch(noteHolds(run, sender));
        auto stop = [watching, holding](const std::exception_ptr&) { return stopWatchers(watching, holding); };
        auto guarded = core::async::withCleanup(sender->run(), std::move(stop));
        const sender::SendResult result = co_await std::move(guarded);

        if (owner.held_ != nullptr) co_await owner.held_->note(run->offer_.transferId, std::nullopt);
        if (run->reachedPeer_) {
            const Peer& peer = *run->reachedPeer_;
            // Data written to the receiver means the Sending state was reached even when the watcher
            // only saw a later progress.
            const bool tookData = moved->load() || outbound->bytesWritten() > 0;
            const bool delivered = std::holds_alternative<sender::send_result::Completed>(result) ||
                                   std::holds_alternative<sender::send_result::MayHaveBeenDelivered>(result);
            if (run->userConfirmed_ && (tookData || delivered)) {
                std::vector<std::uint8_t> publicKey(peer.publicKey().begin(), peer.publicKey().end());
                co_await owner.trust_.confirmForSending(peer.deviceId(), std::move(publicKey),
                                                        run->reachedName_.value_or(std::string()));
            }
            if (run->reachedPlatform_) co_await owner.trust_.notePlatform(peer.deviceId(), *run->reachedPlatform_);
        }
        std::optional<DeviceId> device = run->reachedPeer_ ? run->reachedPeer_->deviceId() : run->target_.deviceId;
        // A send to an address that never met a device leaves no trace.
        if (!device) co_return;
        std::string name = co_await shownName(run, *device);
        co_await owner.history_.record(Direction::Sent, *device, std::move(name), run->offer_, historyOutcome(result),
                                       owner.history_.nowMillis());
    }

private:
    static asio::awaitable<void> watchMoved(std::shared_ptr<sender::TransferSender> sender,
                                            std::shared_ptr<std::atomic<bool>> moved) {
        (void)co_await sender->progress().waitUntil(dataMoves);
        moved->store(true);
    }

    static asio::awaitable<void> noteHolds(std::shared_ptr<Run> run, std::shared_ptr<sender::TransferSender> sender) {
        auto holds = sender->paused().stream();
        for (;;) {
            std::optional<std::optional<session::Paused>> paused = co_await holds.next();
            if (!paused) co_return;
            // A note runs to its end once begun: the held-sends store changes its list before it
            // writes, so a note cut off in its write would leave the document behind the list.
            auto noting = noteHold(run, *paused);
            co_await core::async::uncancellable(std::move(noting));
        }
    }

    /// Keeps the held-sends entry of this send exactly while the user holds it; a hold by the peer
    /// alone is the peer's business and is never stored.
    static asio::awaitable<void> noteHold(std::shared_ptr<Run> run, std::optional<session::Paused> paused) {
        auto* held = run->owner_.held_;
        if (held == nullptr || !run->target_.deviceId) co_return;
        if (paused && paused->byMe) {
            run->holdNoted_ = true;
            if (!run->heldSince_) run->heldSince_ = held->now();
            std::string name = co_await shownName(run, *run->target_.deviceId);
            transfer::HeldSends::Held hold{*run->target_.deviceId, std::move(name), run->offer_, *run->heldSince_};
            co_await held->note(run->offer_.transferId, std::move(hold));
        } else if (run->holdNoted_) {
            run->holdNoted_ = false;
            run->heldSince_.reset();
            co_await held->note(run->offer_.transferId, std::nullopt);
        }
    }

    /// The device's name as the user knows it, else as it named itself, else as the target was shown.
    static asio::awaitable<std::string> shownName(std::shared_ptr<Run> run, DeviceId device) {
        std::optional<admission::KnownDevice> known = co_await run->owner_.trust_.find(std::move(device));
        if (known) co_return known->name;
        if (run->reachedName_) co_return *run->reachedName_;
        co_return DisplayText::deviceName(run->target_.name, "");
    }

    OutgoingTransfers& owner_;
    const SendTarget target_;
    const message::Offer offer_;
    std::optional<Peer> reachedPeer_;
    std::optional<std::string> reachedName_;
    std::optional<std::string> reachedPlatform_;
    std::optional<std::int64_t> heldSince_;
    bool userConfirmed_ = false;
    bool holdNoted_ = false;
};

// ---------------------------------------------------------------------------------------------

OutgoingTransfers::OutgoingTransfers(core::async::TaskScope& scope, const core::crypto::CryptoProvider& crypto,
                                     const core::channel::DeviceIdentity& identity, HelloSource hello,
                                     trust::TrustStore& trust, history::TransferHistory& history,
                                     SendConfirmer& confirmer, std::shared_ptr<sender::NetworkMonitor> network,
                                     core::async::Clock& clock, sender::TransferSender::Random random,
                                     core::protocol::RetrySchedule::Timing retryTiming, transfer::HeldSends* held,
                                     asio::thread_pool& pool)
    : scope_(scope),
      crypto_(crypto),
      identity_(identity),
      hello_(std::move(hello)),
      trust_(trust),
      history_(history),
      confirmer_(confirmer),
      network_(std::move(network)),
      clock_(clock),
      random_(std::move(random)),
      retryTiming_(retryTiming),
      held_(held),
      pool_(pool),
      listeners_(std::make_shared<Listeners>()) {}

OutgoingTransfers::~OutgoingTransfers() = default;

asio::awaitable<void> OutgoingTransfers::restoreHolds() {
    if (held_ == nullptr) co_return;
    const transfer::HeldSends::Loaded loaded = co_await held_->load();
    for (const auto& hold : loaded.expired) {
        co_await history_.pauseEnded(Direction::Sent, hold.receiver, hold.offer.transferId);
    }
    for (const auto& hold : loaded.waiting) {
        const auto entries = history_.entries().value();
        const bool listed = std::any_of(entries.begin(), entries.end(), [&](const history::HistoryEntry& entry) {
            return entry.direction == Direction::Sent && entry.device == hold.receiver &&
                   entry.transferId == hold.offer.transferId;
        });
        // A process that ended while the user held the send left no row: show it as paused since then.
        if (!listed) {
            co_await history_.record(Direction::Sent, hold.receiver, hold.deviceName, hold.offer,
                                     HistoryOutcome::Paused, hold.since);
        }
    }
}

message::TransferId OutgoingTransfers::newTransferId() const {
    const core::crypto::SecretBytes bytes = crypto_.randomBytes(message::TransferId::BYTE_SIZE);
    return message::TransferId::fromBytes(bytes.span());
}

std::shared_ptr<OutgoingTransfer> OutgoingTransfers::send(SendTarget target,
                                                          std::vector<transfer::OutgoingContent> content,
                                                          std::optional<message::TransferId> continuing) {
    // Refused here rather than offered: every receiver rejects such an offer as malformed, and the
    // send would end as a failure of the peer's making.
    if (content.empty() ||
        content.size() > static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER)) {
        throw std::invalid_argument("a send carries 1 to 500 items");
    }
    const bool onlyFiles = std::all_of(content.begin(), content.end(), [](const transfer::OutgoingContent& element) {
        return element.item.kind == message::ItemKind::File;
    });
    if (!onlyFiles && content.size() > 1) throw std::invalid_argument("a text or a notification is sent alone");

    message::Offer offer{continuing ? *continuing : newTransferId(), {}};
    std::vector<std::shared_ptr<sender::OutboundItem>> sources;
    offer.items.reserve(content.size());
    sources.reserve(content.size());
    for (auto& element : content) {
        offer.items.push_back(std::move(element.item));
        sources.push_back(std::move(element.source));
    }
    auto run = std::make_shared<Run>(*this, target, offer);
    auto outbound = std::make_shared<sender::OutboundTransfer>(offer, std::move(sources));

    // A device already confirmed is not asked about; an address always is, once its peer is known.
    sender::SenderSession::Confirm confirm;
    if (!target.deviceId || !trust_.isConfirmedForSending(*target.deviceId)) {
        confirm = [run](Peer peer, message::Hello hello) {
            return Run::confirm(run, std::move(peer), std::move(hello));
        };
    }
    sender::TransferSender::Met met = [run](Peer peer, message::Hello hello) {
        return Run::met(run, std::move(peer), std::move(hello));
    };
    auto sender = std::make_shared<sender::TransferSender>(outbound, target.connector, crypto_, identity_, hello_(),
                                                           target.deviceId, std::move(confirm), network_, clock_,
                                                           random_, retryTiming_, std::move(met), pool_);
    auto transfer = std::make_shared<OutgoingTransfer>(offer, DisplayText::deviceName(target.name, ""), sender);

    active_.update([&transfer](const Active& current) {
        Active next = current;
        next.push_back(transfer);
        return next;
    });
    (void)scope_.launch(runSend(std::move(run), std::move(sender), std::move(outbound), transfer));
    return transfer;
}

asio::awaitable<void> OutgoingTransfers::runSend(std::shared_ptr<Run> run,
                                                 std::shared_ptr<sender::TransferSender> sender,
                                                 std::shared_ptr<sender::OutboundTransfer> outbound,
                                                 std::shared_ptr<OutgoingTransfer> transfer) {
    std::exception_ptr failure;
    try {
        co_await Run::continueHold(run, sender);
        co_await Run::finish(run, sender, std::move(outbound));
    } catch (...) {
        failure = std::current_exception();
    }
    publishEnd(transfer);
    active_.update([&transfer](const Active& current) {
        Active next = current;
        const auto at = std::find(next.begin(), next.end(), transfer);
        if (at != next.end()) next.erase(at);
        return next;
    });
    if (failure) std::rethrow_exception(failure);
}

void OutgoingTransfers::publishEnd(const std::shared_ptr<OutgoingTransfer>& transfer) {
    // Only a delivery that gave its result is told; one cancelled with the scope has none.
    const sender::SendProgress progress = transfer->progress().value();
    if (const auto* ended = std::get_if<sender::send_progress::Ended>(&progress)) {
        listeners_->publish(Ended{transfer, ended->result});
    }
}

core::async::Stream<OutgoingTransfers::Ended> OutgoingTransfers::ended() {
    auto queue = std::make_shared<EndedQueue>();
    listeners_->add(queue);
    return core::async::Stream<Ended>(std::make_shared<EndedSource>(std::move(queue)));
}

}  // namespace twn::shared::app
