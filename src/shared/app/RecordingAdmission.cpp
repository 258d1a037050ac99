/*
 * Wraps the resuming admission so that the history follows its decisions. Before deciding, it
 * takes what the sender's interrupted entries hold, because the inner decision may move that data.
 * After an accept, it notes the sender's platform, drops the entries the new transfer adopted, and
 * hands out a `Recorded` that it registers with the owner. A withdrawn offer is passed to the
 * inner admission first and then recorded.
 */
#include "shared/app/RecordingAdmission.hpp"

#include "core/async/Uncancellable.hpp"
#include "core/protocol/text/DisplayText.hpp"
#include "shared/app/IncomingTransfers.hpp"
#include "shared/app/Recorded.hpp"
#include "shared/trust/TrustStore.hpp"

#include <exception>
#include <string>
#include <utility>

namespace twn::shared::app {

using core::admission::Decision;
using core::admission::InboundOutcome;
using core::admission::InboundTransfer;

namespace {

// The length cap handed to `DisplayText::clean` for the sender's announced name.
constexpr std::int32_t MAX_NAME_SCALARS = 64;

// A transfer accepted but never handed on is ended as the conversation ends an unused Accept: it
// stays resumable.
asio::awaitable<void> endIfUnused(std::shared_ptr<InboundTransfer> transfer, std::exception_ptr failure) {
    // A null failure means the bookkeeping finished, and the transfer is still to be wrapped and
    // handed on, so nothing is ended.
    if (!failure) co_return;
    co_await transfer->end(InboundOutcome::ConnectionLost{});
}

}  // namespace

RecordingAdmission::RecordingAdmission(std::shared_ptr<core::admission::Admission> inner, IncomingTransfers& owner)
    : inner_(std::move(inner)), owner_(owner) {}

asio::awaitable<Decision> RecordingAdmission::decide(core::channel::Peer peer, core::protocol::message::Hello peerHello,
                                                     core::protocol::message::Offer offer) {
    const core::protocol::DeviceId sender = peer.deviceId();
    // Taken before the inner decision: that decision may move the data it describes.
    IncomingTransfers::HeldByEntry held = co_await owner_.heldByInterrupted(sender);
    Decision decision = co_await inner_->decide(peer, peerHello, offer);
    auto* accepted = std::get_if<Decision::Accept>(&decision);
    // Declines and every other decision pass through untouched; nothing is recorded for them here.
    if (!accepted) co_return decision;

    std::shared_ptr<InboundTransfer> transfer = accepted->transfer;
    auto bookkeeping = [](IncomingTransfers& owner, core::protocol::DeviceId sender, std::string platform,
                          IncomingTransfers::HeldByEntry held) -> asio::awaitable<void> {
        // The platform is noted first and the adopted entries are dropped second, both before any
        // `Recorded` exists.
        co_await owner.trust_.notePlatform(sender, std::move(platform));
        co_await owner.dropAdopted(std::move(sender), std::move(held));
    };
    auto work = bookkeeping(owner_, sender, peerHello.platform, std::move(held));
    // If the bookkeeping fails or is cancelled, the accepted transfer is ended as ConnectionLost,
    // so its data stays resumable instead of being left open with no owner.
    auto cleanup = [transfer](const std::exception_ptr& failure) { return endIfUnused(transfer, failure); };
    co_await core::async::withCleanup(std::move(work), std::move(cleanup));

    std::string announced = core::protocol::text::DisplayText::clean(peerHello.name, MAX_NAME_SCALARS, false);
    // A name that cleans to nothing falls back to the Hello's platform word; for example, an empty
    // Hello name shows as the platform.
    if (announced.empty()) announced = peerHello.platform;
    auto recorded = std::make_shared<Recorded>(std::move(transfer), sender, std::move(announced), offer, owner_);
    // Registered with the owner before the Accept is returned, so the owner knows the transfer
    // before the conversation makes any call on it.
    owner_.noteRecorded(recorded);
    co_return Decision::Accept{std::move(recorded)};
}

asio::awaitable<void> RecordingAdmission::withdrawn(core::channel::Peer peer, core::protocol::message::Offer offer,
                                                    InboundOutcome outcome) {
    co_await inner_->withdrawn(peer, offer, outcome);
    // Runs only after the inner admission has handled the withdrawal; if that inner call throws,
    // nothing is recorded.
    co_await owner_.recordWithdrawn(peer.deviceId(), std::move(offer), std::move(outcome));
}

}  // namespace twn::shared::app
