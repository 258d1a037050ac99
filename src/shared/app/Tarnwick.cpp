/*
 * Builds and runs the engine facade. `startIn` loads or creates the identity, constructs the
 * facade with every store and service wired to the platform record, and loads settings, history
 * and trust in that order. `run` then restores held sends and, when receiving, cleans up and
 * starts the listener and the expiry sweep before launching the discovery loops in the caller's
 * scope. A facade started with a records store keeps its history, held sends and recorded trust
 * there and never receives. Storage failures of background steps go to `reportFailure` rather than
 * to a caller.
 */
#include "shared/app/Tarnwick.hpp"

#include "core/admission/StorageException.hpp"
#include "core/async/CombineLatest.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/sender/AskName.hpp"
#include "core/sender/SingleConnector.hpp"
#include "shared/app/AdvertisedConnector.hpp"
#include "shared/app/EngineConstants.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"

#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace twn::shared::app {

using core::protocol::DeviceId;
using core::protocol::message::Hello;
using core::protocol::message::TransferId;

namespace {

// History and held sends live in the records store when one was given, and otherwise in the
// platform's documents.
storage::DocumentStore& recordsOr(const std::shared_ptr<storage::DocumentStore>& records,
                                  const PlatformServices& platform) {
    return records ? *records : *platform.documents;
}

/// A general-purpose generator: it only spreads retry times.
core::sender::TransferSender::Random retrySpread() {
    // Seeded once from the random device. Every copy of the returned function shares the one
    // engine through the shared pointer.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return (*engine)(); };
}

}  // namespace

Tarnwick::Tarnwick(Key, core::async::TaskScope& scope, std::shared_ptr<const PlatformServices> platform,
                   core::channel::DeviceIdentity identity, std::shared_ptr<storage::DocumentStore> records,
                   asio::thread_pool& io)
    : scope_(scope),
      platform_(std::move(platform)),
      identity_(std::move(identity)),
      records_(std::move(records)),
      receives_(records_ == nullptr),
      writes_(platform_->reportFailure),
      settings_(*platform_->documents, writes_),
      history_(recordsOr(records_, *platform_), platform_->nowMillis, writes_),
      mainDevices_(*platform_->documents, *platform_->crypto, writes_),
      recordedDevices_(records_
                           ? std::make_unique<trust::DocumentTrustedDeviceStore>(*records_, *platform_->crypto, writes_)
                           : nullptr),
      layeredDevices_(recordedDevices_
                          ? std::make_unique<trust::LayeredTrustedDeviceStore>(mainDevices_, *recordedDevices_)
                          : nullptr),
      trust_(layeredDevices_ ? static_cast<trust::TrustedDeviceStore&>(*layeredDevices_) : mainDevices_,
             platform_->nowMillis, [this](DeviceId id) { return forgotten(std::move(id)); }),
      held_(recordsOr(records_, *platform_), platform_->nowMillis, writes_),
      inboundRecords_(*platform_->documents, writes_),
      registry_(identity_.deviceId()),
      receiving_([this] { return wishes(); }, *platform_->listeners, *platform_->advertiser, identity_.deviceId(),
                 platform_->platform, receiving::Receiving::RETRY_AFTER, *platform_->clock),
      incoming_(
          scope_, receiving_, *platform_->crypto, identity_, [this] { return hello(); }, trust_,
          [this] { return settings_.settings().value().knownDevicesOnly; }, *platform_->storage, inboundRecords_,
          history_, platform_->nowMillis, *platform_->clock, platform_->reportFailure),
      outgoing_(
          scope_, *platform_->crypto, identity_, [this] { return hello(); }, trust_, history_, *platform_->confirmer,
          platform_->network, *platform_->clock, retrySpread(), core::protocol::RetrySchedule::Timing::Standard, &held_,
          io),
      nearby_(registry_, trust_),
      nameRefresh_(
          registry_.devices(), trust_, [this](DeviceId id) { return askName(std::move(id)); }, *platform_->clock),
      browsing_(scope_, *platform_->browser, registry_, nameRefresh_, *platform_->clock),
      views_(incoming_, outgoing_, trust_, scope_, [this](DeviceId sender, TransferId transferId) {
          // The lambdas that capture `this` reach other members only when they are called, which
          // happens after construction is complete.
          return cancelIncoming(std::move(sender), std::move(transferId));
      }) {}

Tarnwick::~Tarnwick() = default;

asio::awaitable<StartResult> Tarnwick::start(core::async::TaskScope& scope,
                                             std::shared_ptr<const PlatformServices> platform, asio::thread_pool& io) {
    // Not a coroutine: it hands back `startIn`'s awaitable with a null records store, which makes
    // a receiving facade.
    return startIn(scope, std::move(platform), nullptr, io);
}

asio::awaitable<StartResult> Tarnwick::startSending(core::async::TaskScope& scope,
                                                    std::shared_ptr<const PlatformServices> platform,
                                                    std::shared_ptr<storage::DocumentStore> records,
                                                    asio::thread_pool& io) {
    // Thrown at call time, before any awaitable exists. A null store here would make `startIn`
    // build a receiving facade instead.
    if (!records) throw std::invalid_argument("records store missing");
    return startIn(scope, std::move(platform), std::move(records), io);
}

asio::awaitable<StartResult> Tarnwick::startIn(core::async::TaskScope& scope,
                                               std::shared_ptr<const PlatformServices> platform,
                                               std::shared_ptr<storage::DocumentStore> records, asio::thread_pool& io) {
    auto loaded = co_await identity::loadOrCreateIdentity(*platform->crypto, *platform->secrets);
    if (auto* unavailable = std::get_if<identity::IdentityResult::Unavailable>(&loaded)) {
        std::exception_ptr cause;
        // With no cause, the result carries a null pointer, which means the store held no usable
        // key rather than failing.
        if (unavailable->cause) cause = std::make_exception_ptr(*unavailable->cause);
        co_return start_result::NoIdentity{cause};
    }
    auto app = std::make_shared<Tarnwick>(Key{}, scope, std::move(platform),
                                          std::move(std::get<identity::IdentityResult::Ready>(loaded).identity),
                                          std::move(records), io);
    // In this order: what the later stores and the first sends read comes first.
    co_await app->settings_.load();
    co_await app->history_.load();
    co_await app->trust_.load();
    // No wait comes after `run` has launched the loops, so a cancel of this start never leaves a
    // loop behind that outlives the facade.
    co_await app->run();
    co_return start_result::Ready{std::move(app)};
}

std::string Tarnwick::deviceName() const {
    auto name = settings_.settings().value().deviceName;
    // A name set in the settings wins; with none set, the platform's default name is used.
    return name ? std::move(*name) : platform_->defaultDeviceName;
}

Hello Tarnwick::hello() const {
    Hello hello;
    hello.name = deviceName();
    hello.platform = platform_->platform;
    hello.app = platform_->appVersion;
    hello.maxRecord = core::protocol::ProtocolLimits::DEFAULT_MAX_RECORD;
    hello.accepts.insert(platform_->accepts.begin(), platform_->accepts.end());
    return hello;
}

core::async::Stream<receiving::ReceivingWish> Tarnwick::wishes() const {
    auto settings = settings_.settings().stream();
    auto suspended = suspended_.stream();
    const std::string fallback = platform_->defaultDeviceName;
    auto toWish = [fallback](const std::tuple<settings::Settings, bool>& now) {
        const auto& [current, suspended] = now;
        // Receiving is wanted only when the settings allow it and it is not suspended. For
        // example, receiving on with suspended true gives a wish to stop, under the current name.
        return receiving::ReceivingWish{current.receiving && !suspended, current.deviceName.value_or(fallback)};
    };
    // `distinct` drops repeated wishes, so a settings change that alters neither field emits
    // nothing new.
    return core::async::combineLatest(std::move(settings), std::move(suspended)).map(std::move(toWish)).distinct();
}

asio::awaitable<void> Tarnwick::forgotten(DeviceId id) {
    co_await reportingStorage(incoming_.forgetDevice(std::move(id)));
}

asio::awaitable<std::optional<Hello>> Tarnwick::askName(DeviceId id) {
    // The addresses known now: a name question never waits for a sighting.
    auto connector = registry_.connectorFor(id, platform_->open);
    co_return co_await core::sender::askName(*connector, *platform_->crypto, identity_, hello(), std::move(id),
                                             *platform_->clock);
}

asio::awaitable<void> Tarnwick::run() {
    // Held sends are restored before receiving starts and before any loop is launched.
    co_await outgoing_.restoreHolds();
    // Send-only facades skip the cleanup, the listener and the expiry sweep.
    if (receives_) co_await receive();
    scope_.launch(nearby_.run());
    scope_.launch(keepBrowsing());
}

asio::awaitable<void> Tarnwick::receive() {
    // Leftovers are cleaned before anything is accepted; a storage failure is reported, and the
    // start goes on.
    co_await reportingStorage(incoming_.cleanUp());
    (void)incoming_.start();
    scope_.launch(receiving_.run());
    scope_.launch(sweepExpired());
}

asio::awaitable<void> Tarnwick::sweepExpired() {
    for (;;) {
        // The loop sleeps first, so the first sweep comes one interval after receiving starts and
        // never overlaps `cleanUp`.
        co_await platform_->clock->sleepFor(EngineConstants::EXPIRY_INTERVAL);
        co_await reportingStorage(incoming_.expire());
    }
}

// Only a StorageException is turned into a report; any other exception, including a cancellation,
// goes on to the caller.
asio::awaitable<void> Tarnwick::reportingStorage(asio::awaitable<void> step) {
    std::exception_ptr failure;
    try {
        co_await std::move(step);
    } catch (const core::admission::StorageException&) {
        failure = std::current_exception();
    }
    if (failure) platform_->reportFailure(failure);
}

asio::awaitable<void> Tarnwick::keepBrowsing() {
    auto sending =
        outgoing_.active().stream().map([](const OutgoingTransfers::Active& active) { return !active.empty(); });
    // With `distinct`, work changes only when sending switches between none and some, not at every
    // change of the active list.
    auto changes = sending.distinct();
    auto work = [this](bool browse) { return browseWhile(browse); };
    co_await changes.followLatest(std::move(work));
}

asio::awaitable<void> Tarnwick::browseWhile(bool sending) {
    // While no send is active, this returns at once and browsing is not held.
    if (sending) co_await browsing_.hold();
}

std::shared_ptr<core::sender::Connector> Tarnwick::onceAdvertised(DeviceId id) {
    auto inner = registry_.connectorFor(id, platform_->open);
    return std::make_shared<AdvertisedConnector>(std::move(inner), registry_, std::move(id), *platform_->clock);
}

std::shared_ptr<OutgoingTransfer> Tarnwick::send(SendTarget target, std::vector<transfer::OutgoingContent> content,
                                                 std::optional<core::protocol::message::TransferId> continuing) {
    return outgoing_.send(std::move(target), std::move(content), std::move(continuing));
}

std::shared_ptr<OutgoingTransfer> Tarnwick::sendTo(const NearbyDevice& device,
                                                   std::vector<transfer::OutgoingContent> content,
                                                   std::optional<core::protocol::message::TransferId> continuing) {
    // The target name is the name the user saw in the nearby list; it is cleaned again before it
    // is shown.
    return send(SendTarget{device.id, device.shown.name, onceAdvertised(device.id)}, std::move(content),
                std::move(continuing));
}

std::shared_ptr<OutgoingTransfer> Tarnwick::sendToKnown(const DeviceId& id,
                                                        std::vector<transfer::OutgoingContent> content) {
    // Only a device the trust store knows can be sent to this way; an unknown id gives null and
    // starts nothing.
    for (const auto& known : trust_.devices().value()) {
        if (known.id == id) return send(SendTarget{id, known.displayName(), onceAdvertised(id)}, std::move(content));
    }
    return nullptr;
}

std::shared_ptr<OutgoingTransfer> Tarnwick::sendToAddress(const core::discovery::Endpoint& address,
                                                          std::vector<transfer::OutgoingContent> content) {
    // A bare address proves no device: the target has no id, its shown name is the address text,
    // and each connection opens that one address.
    auto connector = core::sender::SingleConnector([open = platform_->open, address] { return open(address); });
    return send(SendTarget{std::nullopt, address.address, std::move(connector)}, std::move(content));
}

asio::awaitable<void> Tarnwick::adopt(std::shared_ptr<storage::DocumentStore> records) {
    // This is a coroutine, so a missing store fails when the call is awaited, not when it is made.
    if (!records) throw std::invalid_argument("records store missing");
    // Trouble with the records documents is not the facade's: it shows in none of its marks.
    storage::DocumentWrites recordWrites(platform_->reportFailure);

    trust::DocumentTrustedDeviceStore recordedDevices(*records, *platform_->crypto, recordWrites);
    const auto recorded = co_await recordedDevices.load();
    for (const auto& device : recorded) {
        // Only confirmations for sending are carried over. A device the main store has already
        // blocked or confirmed keeps its main entry.
        if (!device.confirmedForSending) continue;
        bool settled = false;
        for (const auto& known : trust_.devices().value()) {
            if (known.id == device.id) settled = known.blocked || known.confirmedForSending;
        }
        if (settled) continue;
        // A recorded row's key was checked against its id when it was read.
        auto key = core::protocol::decodeHex(device.publicKeyHex);
        // A key that does not decode skips that device rather than failing the whole adoption.
        if (!key) continue;
        co_await trust_.confirmForSending(device.id, std::move(*key), device.givenName);
    }

    history::TransferHistory recordedHistory(*records, platform_->nowMillis, recordWrites);
    co_await recordedHistory.load();
    // The recorded history is merged into the main history after the trust rows have been carried
    // over.
    co_await history_.adopt(recordedHistory.entries().value());
}

asio::awaitable<void> Tarnwick::cancelSending() {
    // Each active send is asked to cancel. The wait below ends only once every send has left the
    // active list, so nothing is still running when this returns.
    for (const auto& transfer : outgoing_.active().value()) transfer->cancel();
    auto none = [](const OutgoingTransfers::Active& active) { return active.empty(); };
    (void)co_await outgoing_.active().waitUntil(none);
}

asio::awaitable<bool> Tarnwick::cancelIncoming(DeviceId sender, TransferId transferId) {
    std::exception_ptr failure;
    try {
        // On success, the answer of `incoming_.cancel` is passed back as it is.
        co_return co_await incoming_.cancel(std::move(sender), std::move(transferId));
    } catch (const core::admission::StorageException&) {
        failure = std::current_exception();
    }
    // The transfer is cancelled all the same; only deleting its data failed.
    platform_->reportFailure(failure);
    co_return true;
}

asio::awaitable<bool> Tarnwick::pauseIncoming(DeviceId sender, TransferId transferId) {
    // Not a coroutine: it returns the incoming transfers' awaitable directly, as `resumeIncoming`
    // does.
    return incoming_.pause(std::move(sender), std::move(transferId));
}

asio::awaitable<bool> Tarnwick::resumeIncoming(DeviceId sender, TransferId transferId) {
    return incoming_.resume(std::move(sender), std::move(transferId));
}

void Tarnwick::suspendReceiving(bool suspended) {
    // Feeds `wishes`, which turns receiving off while suspended, whatever the settings say.
    suspended_.set(suspended);
}

asio::awaitable<void> Tarnwick::lookForDevices() {
    // Holds browsing for as long as `hold` runs, just as an active send does through
    // `browseWhile`.
    co_await browsing_.hold();
}

}  // namespace twn::shared::app
