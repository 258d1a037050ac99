#pragma once
// The one object through which a process drives the whole core. `start` (the application, which
// receives) and `startSending` (a send-only process, which keeps its history, held sends and trust
// changes in a records folder of its own) build every store and component around the platform
// record, start the loops that keep running, and hand back the running facade; afterwards callers
// use its operations and watch its observable values and transfer views.
//
// Every task of the engine runs in the caller's scope, never in one of the facade's own: cancelling
// that scope stops the whole engine, and it must be cancelled and joined before the facade goes.
// Created and used on the core executor.

#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/discovery/DeviceRegistry.hpp"
#include "core/discovery/Endpoint.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "core/receiver/ReceiverSession.hpp"
#include "core/sender/Connector.hpp"
#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/Browsing.hpp"
#include "shared/app/EndedTransfer.hpp"
#include "shared/app/IncomingTransfers.hpp"
#include "shared/app/NameRefresh.hpp"
#include "shared/app/NearbyDevice.hpp"
#include "shared/app/NearbyDevices.hpp"
#include "shared/app/OutgoingTransfer.hpp"
#include "shared/app/OutgoingTransfers.hpp"
#include "shared/app/PendingPrompts.hpp"
#include "shared/app/PlatformServices.hpp"
#include "shared/app/StartResult.hpp"
#include "shared/app/TransferViews.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/receiving/Receiving.hpp"
#include "shared/receiving/ReceivingState.hpp"
#include "shared/receiving/ReceivingWish.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "shared/transfer/HeldSends.hpp"
#include "shared/transfer/OutgoingContent.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "shared/trust/LayeredTrustedDeviceStore.hpp"
#include "shared/trust/TrustStore.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::shared::app {

class Tarnwick {
public:
    /// The application role: receives, and keeps every document in the platform's documents store.
    /// `scope` (a supervisor scope), `platform` and `io` (the pool of blocking file work) must outlive
    /// the facade. NoIdentity builds, reads and starts nothing else.
    [[nodiscard]] static asio::awaitable<StartResult> start(core::async::TaskScope& scope,
                                                            std::shared_ptr<const PlatformServices> platform,
                                                            asio::thread_pool& io);
    /// The sender role: never receives; reads the application's settings and known devices, and
    /// writes its history, held sends and every trust change into `records` only.
    [[nodiscard]] static asio::awaitable<StartResult> startSending(core::async::TaskScope& scope,
                                                                   std::shared_ptr<const PlatformServices> platform,
                                                                   std::shared_ptr<storage::DocumentStore> records,
                                                                   asio::thread_pool& io);

    Tarnwick(const Tarnwick&) = delete;
    Tarnwick& operator=(const Tarnwick&) = delete;
    ~Tarnwick();

    /// This device's self-description, made anew at each call from the current settings.
    [[nodiscard]] core::protocol::message::Hello hello() const;

    // Sends: each lists the transfer and returns it at once; it runs by itself in the scope.
    /// To a device of the nearby list, reached once it is advertised; `continuing` as
    /// OutgoingTransfers::send takes it.
    std::shared_ptr<OutgoingTransfer> sendTo(
        const NearbyDevice& device, std::vector<transfer::OutgoingContent> content,
        std::optional<core::protocol::message::TransferId> continuing = std::nullopt);
    /// To a known device (a blocked one too); none, and nothing sent, when the id is not known.
    std::shared_ptr<OutgoingTransfer> sendToKnown(const core::protocol::DeviceId& id,
                                                  std::vector<transfer::OutgoingContent> content);
    /// To whatever device answers at `address`; no particular device is expected.
    std::shared_ptr<OutgoingTransfer> sendToAddress(const core::discovery::Endpoint& address,
                                                    std::vector<transfer::OutgoingContent> content);
    /// A connector to device `id` that gives discovery a moment to sight it before each attempt.
    [[nodiscard]] std::shared_ptr<core::sender::Connector> onceAdvertised(core::protocol::DeviceId id);

    /// Merges what a send-only process left in `records`: the devices it confirmed for sending
    /// (unless blocked or already confirmed here) and its history entries. Its held sends stay; the
    /// folder is neither changed nor deleted.
    [[nodiscard]] asio::awaitable<void> adopt(std::shared_ptr<storage::DocumentStore> records);
    /// Cancels every listed send and waits until none is listed; no time limit of its own.
    [[nodiscard]] asio::awaitable<void> cancelSending();
    /// False when there was nothing to cancel. A storage failure is reported and counts as done.
    [[nodiscard]] asio::awaitable<bool> cancelIncoming(core::protocol::DeviceId sender,
                                                       core::protocol::message::TransferId transferId);
    /// True when the ledger holds that transfer in progress, whether or not the hold changed.
    [[nodiscard]] asio::awaitable<bool> pauseIncoming(core::protocol::DeviceId sender,
                                                      core::protocol::message::TransferId transferId);
    [[nodiscard]] asio::awaitable<bool> resumeIncoming(core::protocol::DeviceId sender,
                                                       core::protocol::message::TransferId transferId);
    /// Stops listening and advertising while true, whatever the settings say; never stored.
    void suspendReceiving(bool suspended);
    /// Keeps browsing for devices until the calling task is cancelled; never returns otherwise.
    [[nodiscard]] asio::awaitable<void> lookForDevices();

    // Getters: each gives the same object for the facade's whole life.
    [[nodiscard]] const core::protocol::DeviceId& deviceId() const { return identity_.deviceId(); }
    [[nodiscard]] settings::SettingsRepository& settings() { return settings_; }
    [[nodiscard]] trust::TrustStore& trust() { return trust_; }
    [[nodiscard]] history::TransferHistory& history() { return history_; }
    [[nodiscard]] const core::async::Observable<storage::DocumentWrites::Names>& unsaved() const {
        return writes_.unsaved();
    }
    [[nodiscard]] const core::async::Observable<storage::DocumentWrites::Names>& unreadable() const {
        return writes_.unreadable();
    }
    /// Why the last write of the unsaved document `name` failed; null when none was tried.
    [[nodiscard]] std::exception_ptr unsavedCause(const std::string& name) const { return writes_.unsavedCause(name); }
    [[nodiscard]] const core::async::Observable<receiving::ReceivingState>& receiving() const {
        return receiving_.state();
    }
    [[nodiscard]] const core::async::Observable<std::vector<std::shared_ptr<core::receiver::ReceiverSession>>>&
    incoming() const {
        return incoming_.active();
    }
    [[nodiscard]] PendingPrompts& prompts() { return incoming_.prompts(); }
    [[nodiscard]] const core::async::Observable<OutgoingTransfers::Active>& outgoing() const {
        return outgoing_.active();
    }
    [[nodiscard]] const core::async::Observable<std::vector<NearbyDevice>>& nearby() const { return nearby_.list(); }

    // The transfer views.
    [[nodiscard]] core::async::Stream<std::vector<ActiveTransfer>> activeTransfers() {
        return views_.activeTransfers();
    }
    [[nodiscard]] core::async::Stream<std::vector<WaitingTransfer>> waitingTransfers() {
        return views_.waitingTransfers();
    }
    [[nodiscard]] core::async::Stream<EndedTransfer> endedTransfers() { return views_.endedTransfers(); }

private:
    struct Key {};

public:
    /// Only the two starts make one; reads and starts nothing.
    Tarnwick(Key, core::async::TaskScope& scope, std::shared_ptr<const PlatformServices> platform,
             core::channel::DeviceIdentity identity, std::shared_ptr<storage::DocumentStore> records,
             asio::thread_pool& io);

private:
    static asio::awaitable<StartResult> startIn(core::async::TaskScope& scope,
                                                std::shared_ptr<const PlatformServices> platform,
                                                std::shared_ptr<storage::DocumentStore> records, asio::thread_pool& io);

    /// The name this device shows: the user's, else the platform's default.
    [[nodiscard]] std::string deviceName() const;
    /// A new stream of what the settings and the suspension ask of the receiving loop.
    [[nodiscard]] core::async::Stream<receiving::ReceivingWish> wishes() const;
    [[nodiscard]] asio::awaitable<void> forgotten(core::protocol::DeviceId id);
    [[nodiscard]] asio::awaitable<std::optional<core::protocol::message::Hello>> askName(core::protocol::DeviceId id);
    [[nodiscard]] std::shared_ptr<OutgoingTransfer> send(
        SendTarget target, std::vector<transfer::OutgoingContent> content,
        std::optional<core::protocol::message::TransferId> continuing = std::nullopt);

    [[nodiscard]] asio::awaitable<void> run();
    [[nodiscard]] asio::awaitable<void> receive();
    /// Expires stale incoming transfers every EXPIRY_INTERVAL, forever.
    [[nodiscard]] asio::awaitable<void> sweepExpired();
    /// Browses while at least one send is listed.
    [[nodiscard]] asio::awaitable<void> keepBrowsing();
    [[nodiscard]] asio::awaitable<void> browseWhile(bool sending);
    /// Runs `step`; a StorageException goes to the platform's failure report and the engine goes on.
    [[nodiscard]] asio::awaitable<void> reportingStorage(asio::awaitable<void> step);

    core::async::TaskScope& scope_;
    const std::shared_ptr<const PlatformServices> platform_;
    const core::channel::DeviceIdentity identity_;
    /// The records store of the sender role; null in the application.
    const std::shared_ptr<storage::DocumentStore> records_;
    const bool receives_;
    storage::DocumentWrites writes_;
    settings::SettingsRepository settings_;
    history::TransferHistory history_;
    trust::DocumentTrustedDeviceStore mainDevices_;
    /// The records layer and the layered store of the sender role; null in the application.
    const std::unique_ptr<trust::DocumentTrustedDeviceStore> recordedDevices_;
    const std::unique_ptr<trust::LayeredTrustedDeviceStore> layeredDevices_;
    trust::TrustStore trust_;
    transfer::HeldSends held_;
    transfer::DocumentInboundRecordStore inboundRecords_;
    core::discovery::DeviceRegistry registry_;
    core::async::Observable<bool> suspended_{false};
    receiving::Receiving receiving_;
    IncomingTransfers incoming_;
    OutgoingTransfers outgoing_;
    NearbyDevices nearby_;
    NameRefresh nameRefresh_;
    Browsing browsing_;
    TransferViews views_;
};

}  // namespace twn::shared::app
