/*
 * Decides whether an incoming offer is declined, accepted at once or put to the user, checking in
 * a fixed order: blocked or unknown-when-only-known, notification offers, the live transfer cap,
 * storage room, automatic acceptance for verified devices, and last a question. The open-question
 * counters and per-minute windows are shared by every decision that is in flight; the two guard
 * classes give a question back however its coroutine ends. Windows that count nothing are pruned
 * at the start of each decision, so the maps do not keep an entry for every device ever seen.
 */
#include "core/admission/AcceptancePolicy.hpp"

#include "core/protocol/text/DisplayText.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace twn::core::admission {
namespace {

using protocol::DeviceId;
using protocol::message::DeclineReason;
using protocol::message::ItemKind;
using protocol::text::DisplayText;

// Cap on Unicode scalars kept from the peer's platform word when it is cleaned.
constexpr std::int32_t MAX_NAME_SCALARS = 64;

/// The sender's own name from its Hello, cleaned; its platform word when nothing of the name is left.
/// The platform word is the peer's text as well, so it is cleaned in the same way before it can be
/// shown or stored.
std::string helloName(const protocol::message::Hello& hello) {
    // The cleaned platform word is only the fallback that deviceName uses when the cleaned name
    // comes out empty.
    const std::string platform = DisplayText::clean(hello.platform, MAX_NAME_SCALARS, false);
    return DisplayText::deviceName(hello.name, platform);
}

bool hasNotification(const protocol::message::Offer& offer) {
    return std::any_of(offer.items.begin(), offer.items.end(),
                       [](const auto& item) { return item.kind == ItemKind::Notification; });
}

// erase returns the iterator after the removed entry, so the loop never steps from an erased one.
void pruneEmpty(std::unordered_map<DeviceId, RecentEvents>& windows) {
    for (auto entry = windows.begin(); entry != windows.end();) {
        entry = entry->second.count() == 0 ? windows.erase(entry) : std::next(entry);
    }
}

/// Takes one open question back however the asking ends: answer, failure, cancellation, or the
/// destruction of a suspended decision.
class OpenUnknownQuestion {
public:
    // Counts up on construction and down in the destructor. A coroutine frame destroys its locals
    // on return, on an exception and on destruction while suspended, so the count always comes
    // back. Copying is deleted so that one question cannot be given back twice.
    explicit OpenUnknownQuestion(std::int32_t& pending) : pending_(pending) { ++pending_; }
    OpenUnknownQuestion(const OpenUnknownQuestion&) = delete;
    OpenUnknownQuestion& operator=(const OpenUnknownQuestion&) = delete;
    ~OpenUnknownQuestion() { --pending_; }

private:
    std::int32_t& pending_;
};

/// The same for a question about a known device, whose entry exists only while a question is open.
class OpenKnownQuestion {
public:
    // Writes openBefore + 1 rather than incrementing, so the caller must read openBefore with no
    // suspension in between, as askAboutKnown does.
    OpenKnownQuestion(std::unordered_map<DeviceId, std::int32_t>& pending, DeviceId id, std::int32_t openBefore)
        : pending_(pending), id_(std::move(id)) {
        pending_.insert_or_assign(id_, openBefore + 1);
    }
    OpenKnownQuestion(const OpenKnownQuestion&) = delete;
    OpenKnownQuestion& operator=(const OpenKnownQuestion&) = delete;
    // Erases the entry at one instead of leaving a zero, so the map holds only devices with open
    // questions: 2 becomes 1 when one question ends, and the entry goes when the next one ends.
    ~OpenKnownQuestion() {
        const auto entry = pending_.find(id_);
        if (entry == pending_.end()) return;
        if (entry->second != 1) {
            --entry->second;
        } else {
            pending_.erase(entry);
        }
    }

private:
    std::unordered_map<DeviceId, std::int32_t>& pending_;
    DeviceId id_;
};

}  // namespace

AcceptancePolicy::AcceptancePolicy(DeviceDirectory& directory, InboundStorage& storage, Prompter& prompter,
                                   std::function<bool()> knownDevicesOnly, std::function<std::int32_t()> liveTransfers,
                                   const async::Clock& clock, NoRoom onNoRoom)
    : directory_(directory),
      storage_(storage),
      prompter_(prompter),
      knownDevicesOnly_(std::move(knownDevicesOnly)),
      liveTransfers_(std::move(liveTransfers)),
      clock_(clock),
      onNoRoom_(std::move(onNoRoom)),
      unknownPrompts_(clock, RATE_WINDOW) {}

asio::awaitable<std::optional<DeclineReason>> AcceptancePolicy::decline(channel::Peer peer,
                                                                        protocol::message::Hello peerHello,
                                                                        protocol::message::Offer offer) {
    pruneEmpty(promptsPerDevice_);
    pruneEmpty(notificationsPerDevice_);

    const DeviceId id = peer.deviceId();
    const std::optional<KnownDevice> known = co_await directory_.find(id);
    // A blocked device is refused before anything is recorded for it; an unknown device is refused
    // when the setting allows only known devices.
    if (known && known->blocked) co_return DeclineReason::NotAllowed;
    if (!known && knownDevicesOnly_()) co_return DeclineReason::NotAllowed;

    const std::string nameFromHello = helloName(peerHello);
    // Recorded for a known device even when the offer is declined further down.
    if (known) co_await directory_.seen(id, nameFromHello);

    const bool verified = known && known->verified;
    // Notification offers skip the transfer cap, the room check and any question. Verified implies
    // known, so known is present when it is dereferenced. Within one window the 31st notification
    // is Busy.
    if (hasNotification(offer)) {
        if (!verified || !known->showNotifications) co_return DeclineReason::NotAllowed;
        RecentEvents& window = windowOf(notificationsPerDevice_, id);
        if (window.count() >= MAX_NOTIFICATIONS_PER_MINUTE) co_return DeclineReason::Busy;
        window.record();
        co_return std::nullopt;
    }

    if (liveTransfers_() >= MAX_LIVE_TRANSFERS) co_return DeclineReason::Busy;
    // Before any question: an offer that cannot be stored is declined at once, not after its data
    // has crossed the network.
    const Room room = co_await storage_.roomFor(id, offer);
    if (!room.fits()) {
        // The decline is TooLarge whether or not the user is told.
        if (onNoRoom_ && mayTellOfNoRoom(id, known)) onNoRoom_(id, offer, room);
        co_return DeclineReason::TooLarge;
    }
    // Automatic acceptance does not call remember, so the stored key and name stay as they were.
    if (verified && known->acceptAutomatically) co_return std::nullopt;

    // A known device is shown under its stored name; its skeleton is compared against other known
    // names so the prompt can flag a look-alike.
    std::string shownName = known ? known->name : nameFromHello;
    std::string skeleton = DisplayText::nameSkeleton(shownName);
    const bool nameUsedByAnother = co_await directory_.isNameUsedByAnother(id, std::move(skeleton));
    PromptRequest request{id, std::move(shownName), known.has_value(), verified, nameUsedByAnother, std::move(offer)};

    std::optional<bool> answer;
    if (known) {
        answer = co_await askAboutKnown(id, *known, std::move(request));
    } else {
        answer = co_await askAboutUnknown(std::move(request));
    }
    // No answer means a limit kept the question from the user (Busy); false is the user's refusal.
    // Only a yes remembers the peer's key under its Hello name.
    if (!answer) co_return DeclineReason::Busy;
    if (!*answer) co_return DeclineReason::Rejected;
    std::vector<std::uint8_t> publicKey(peer.publicKey().begin(), peer.publicKey().end());
    co_await directory_.remember(id, std::move(publicKey), nameFromHello);
    co_return std::nullopt;
}

asio::awaitable<std::optional<bool>> AcceptancePolicy::askAboutUnknown(PromptRequest request) {
    // Both limits are checked before anything is recorded, so a refused question uses up no place
    // in the window.
    if (pendingFromUnknown_ >= MAX_PENDING_FROM_UNKNOWN) co_return std::nullopt;
    if (unknownPrompts_.count() >= MAX_PROMPTS_PER_MINUTE) co_return std::nullopt;
    unknownPrompts_.record();
    const OpenUnknownQuestion open(pendingFromUnknown_);
    const bool answer = co_await prompter_.ask(std::move(request));
    co_return answer;
}

asio::awaitable<std::optional<bool>> AcceptancePolicy::askAboutKnown(DeviceId id, KnownDevice known,
                                                                     PromptRequest request) {
    const auto entry = pendingPerDevice_.find(id);
    const std::int32_t openBefore = entry == pendingPerDevice_.end() ? 0 : entry->second;
    RecentEvents& window = windowOf(promptsPerDevice_, id);
    // windowOf has already created the window, and an empty one is pruned at the next decision. A
    // verified device skips the per-minute limit but is still recorded in its window.
    if (openBefore >= MAX_PENDING_PER_KNOWN_DEVICE) co_return std::nullopt;
    if (!known.verified && window.count() >= MAX_PROMPTS_PER_MINUTE) co_return std::nullopt;
    window.record();
    // id is moved only here, after its last other use.
    const OpenKnownQuestion open(pendingPerDevice_, std::move(id), openBefore);
    const bool answer = co_await prompter_.ask(std::move(request));
    co_return answer;
}

bool AcceptancePolicy::mayTellOfNoRoom(const DeviceId& id, const std::optional<KnownDevice>& known) {
    // A verified device's notice is always allowed and counts nowhere; an unknown device's notice
    // shares one window with every question about unknown devices.
    if (known && known->verified) return true;
    RecentEvents& window = known ? windowOf(promptsPerDevice_, id) : unknownPrompts_;
    if (window.count() >= MAX_PROMPTS_PER_MINUTE) return false;
    window.record();
    return true;
}

RecentEvents& AcceptancePolicy::windowOf(std::unordered_map<DeviceId, RecentEvents>& windows, const DeviceId& id) {
    // try_emplace builds the window from the clock and RATE_WINDOW only when the id has none;
    // otherwise the existing window is returned.
    return windows.try_emplace(id, clock_, RATE_WINDOW).first->second;
}

}  // namespace twn::core::admission
