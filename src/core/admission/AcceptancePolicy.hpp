#pragma once
// Decides on a new incoming offer: declined and why, accepted at once, or after asking the user.
// Keeps limits on the questions open at once and put per minute, so a stranger cannot flood the
// user with questions; an offer over a limit is declined as busy, never queued.
//
// No lock of its own: every call runs on the inbound server's lane, one step at a time, while
// several decisions may interleave at their waits.

#include "core/admission/DeviceDirectory.hpp"
#include "core/admission/InboundStorage.hpp"
#include "core/admission/NewOfferPolicy.hpp"
#include "core/admission/Prompter.hpp"
#include "core/admission/RecentEvents.hpp"
#include "core/admission/Room.hpp"
#include "core/async/Clock.hpp"
#include "core/protocol/DeviceId.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

namespace twn::core::admission {

class AcceptancePolicy final : public NewOfferPolicy {
public:
    using RecentEvents = admission::RecentEvents;
    /// Told of an offer declined because the storage cannot take it, with the storage's answer; not
    /// told beyond the limits on questions.
    using NoRoom = std::function<void(const protocol::DeviceId&, const protocol::message::Offer&, const Room&)>;

    /// Questions about unknown devices open at once, all unknown devices together.
    static constexpr std::int32_t MAX_PENDING_FROM_UNKNOWN = 3;
    /// Questions open at once about one known device.
    static constexpr std::int32_t MAX_PENDING_PER_KNOWN_DEVICE = 3;
    /// Questions per window about all unknown devices together, and about each unverified known device.
    static constexpr std::int32_t MAX_PROMPTS_PER_MINUTE = 5;
    /// Notification offers accepted per window from one device.
    static constexpr std::int32_t MAX_NOTIFICATIONS_PER_MINUTE = 30;
    /// Live incoming user transfers at which a new offer is declined as busy.
    static constexpr std::int32_t MAX_LIVE_TRANSFERS = 8;

    /// `knownDevicesOnly` and `liveTransfers` are read at every decision; `onNoRoom` may be empty.
    /// Every reference must outlive the policy.
    AcceptancePolicy(DeviceDirectory& directory, InboundStorage& storage, Prompter& prompter,
                     std::function<bool()> knownDevicesOnly, std::function<std::int32_t()> liveTransfers,
                     const async::Clock& clock, NoRoom onNoRoom = {});

    [[nodiscard]] asio::awaitable<std::optional<protocol::message::DeclineReason>> decline(
        channel::Peer peer, protocol::message::Hello peerHello, protocol::message::Offer offer) override;

private:
    static constexpr async::Duration RATE_WINDOW = std::chrono::minutes(1);

    /// The answer, or none when a limit keeps the question from the user.
    [[nodiscard]] asio::awaitable<std::optional<bool>> askAboutUnknown(PromptRequest request);
    [[nodiscard]] asio::awaitable<std::optional<bool>> askAboutKnown(protocol::DeviceId id, KnownDevice known,
                                                                     PromptRequest request);
    /// Whether the user is told of an offer declined for room: a notice takes the user's attention as
    /// a question does, so one about a device that is not verified counts in the same windows.
    [[nodiscard]] bool mayTellOfNoRoom(const protocol::DeviceId& id, const std::optional<KnownDevice>& known);
    [[nodiscard]] RecentEvents& windowOf(std::unordered_map<protocol::DeviceId, RecentEvents>& windows,
                                         const protocol::DeviceId& id);

    DeviceDirectory& directory_;
    InboundStorage& storage_;
    Prompter& prompter_;
    std::function<bool()> knownDevicesOnly_;
    std::function<std::int32_t()> liveTransfers_;
    const async::Clock& clock_;
    NoRoom onNoRoom_;

    std::int32_t pendingFromUnknown_ = 0;
    RecentEvents unknownPrompts_;
    std::unordered_map<protocol::DeviceId, std::int32_t> pendingPerDevice_;
    std::unordered_map<protocol::DeviceId, RecentEvents> promptsPerDevice_;
    std::unordered_map<protocol::DeviceId, RecentEvents> notificationsPerDevice_;
};

}  // namespace twn::core::admission
