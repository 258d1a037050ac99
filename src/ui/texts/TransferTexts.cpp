/*
 * Turns transfer state from the application layer into the English strings and numbers the
 * transfer views show. These cover device names, offer summaries, status lines with a percent and
 * byte counts, progress fractions, which hold button to offer, and why a transfer ended without
 * its items. Helpers in the anonymous namespace word sizes, percentages and "paused by" alike in
 * every public function. No function keeps state: each takes view values and returns a fresh
 * result. Failure texts are chosen by variant alternative and by which side raised the error code,
 * because the same code can mean this computer's disk or the other device's.
 */
#include "ui/texts/TransferTexts.hpp"

#include "core/admission/Room.hpp"
#include "core/protocol/text/FileNames.hpp"
#include "ui/texts/ByteCount.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <type_traits>
#include <variant>

namespace twn::ui {

namespace {

using core::protocol::message::DeclineReason;
using core::protocol::message::ErrorCode;
using core::protocol::message::ItemKind;
namespace active_status = shared::app::active_status;

// Phrases used by more than one text below, so each reads the same wherever it appears.
constexpr const char* TRANSFER_TEXT_ELLIPSIS = "\u2026";
constexpr const char* TRANSFER_TEXT_CANCELLED_THERE = "Cancelled on the other device";
constexpr const char* TRANSFER_TEXT_CANCELLED = "Cancelled";
constexpr const char* TRANSFER_TEXT_SOURCE_CHANGED = "The file changed while it was being sent";
constexpr const char* TRANSFER_TEXT_WENT_WRONG = "Something went wrong";
constexpr const char* TRANSFER_TEXT_CANNOT_RECEIVE = "The other device cannot receive this";
// Used on its own as an outcome text, and in notReceivedText followed by ": " and a storage cause.
constexpr const char* TRANSFER_TEXT_NOT_SAVED_HERE = "Could not be saved on this computer";
constexpr const char* TRANSFER_TEXT_PAUSED = "Paused";

std::string transferTextName(std::string_view deviceName) {
    // An empty device name becomes OTHER_DEVICE, so every sentence built on it has someone to
    // name.
    return std::string(deviceName.empty() ? std::string_view(OTHER_DEVICE) : deviceName);
}

/// Who holds a paused transfer when only the other device does.
std::string transferTextPausedBy(std::string_view deviceName) {
    // Gives "Paused by <name>". It is used only where the peer alone holds the pause.
    return std::string(TRANSFER_TEXT_PAUSED) + " by " + transferTextName(deviceName);
}

/// A size as the interface writes it. Sizes come from view values whose construction checks
/// nothing; a negative one is shown as none at all rather than failing a drawing.
std::string transferTextBytes(std::int64_t bytes) {
    // ByteCount::text throws for a negative count, so clamping to 0 keeps a bad value from
    // throwing during a paint: -5 shows as "0 bytes".
    return ByteCount::text(std::max<std::int64_t>(bytes, 0)).toStdString();
}

std::string transferTextProgress(std::int64_t bytes, std::int64_t total) {
    return transferTextBytes(bytes) + " of " + transferTextBytes(total);
}

double transferTextFraction(std::int64_t bytes, std::int64_t total) {
    // Clamped to 0..1: no total or no bytes gives 0, and bytes at or past the total give 1, so an
    // overshooting count never draws past the end of the bar.
    if (total <= 0 || bytes <= 0) return 0.0;
    if (bytes >= total) return 1.0;
    return static_cast<double>(bytes) / static_cast<double>(total);
}

/// The whole percent of bytes of total, cut off towards zero. In integers: in doubles 29 of 100 is
/// 28.999…%, and a count a byte short of a large total would round up to 100.
std::int64_t transferTextPercent(std::int64_t bytes, std::int64_t total) {
    if (total <= 0 || bytes <= 0) return 0;
    if (bytes >= total) return 100;
    auto part = static_cast<std::uint64_t>(bytes);
    auto whole = static_cast<std::uint64_t>(total);
    // Beyond 2^56 bytes (more than any offer can carry) the low bits go, so that 100 × part fits.
    constexpr std::uint64_t EXACT_LIMIT = std::uint64_t{1} << 56;
    // Each pass halves both numbers, which keeps their ratio close. The loop stops once whole is
    // below 2^56, so part is too, and 100 × part stays under 2^63.
    while (whole >= EXACT_LIMIT) {
        part >>= 1;
        whole >>= 1;
    }
    // For 29 of 100 this gives 2900 / 100 = 29. Halving can make a count just short of the total
    // equal to it; capping at 99 keeps that from reading 100%, which only bytes >= total reach.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(part * 100 / whole, 99));
}

}  // namespace

// Gives PAUSE or RESUME from the header for a control the user can press, and "None" otherwise;
// the return after the switch covers values outside the enumeration.
std::string_view toString(HoldControl hold) {
    switch (hold) {
        case HoldControl::Pause:
            return PAUSE;
        case HoldControl::Resume:
            return RESUME;
        case HoldControl::None:
            return "None";
    }
    return "None";
}

std::string peerName(const shared::app::WaitingTransfer& transfer) {
    return transferTextName(transfer.deviceName());
}

std::string endedPeerName(const shared::app::EndedTransfer& transfer) {
    // Unlike peerName, which falls back to OTHER_DEVICE, a nameless device in an ended transfer
    // reads UNKNOWN_DEVICE.
    if (transfer.deviceName().empty()) return UNKNOWN_DEVICE;
    return transfer.deviceName();
}

std::string fileCountText(std::size_t count) {
    // Only 1 takes the singular: "1 file", but "0 files" and "3 files".
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string itemSummary(const core::protocol::message::Offer& offer) {
    const auto& items = offer.items;
    // std::all_of is true for an empty range, so an offer with no items also reads "Text".
    if (std::all_of(items.begin(), items.end(), [](const auto& item) { return item.kind == ItemKind::Text; })) {
        return "Text";
    }
    // A single item is shown by its display name, with an absent name passed as empty. Any mix of
    // text and files falls to the count, which includes the text items.
    if (items.size() == 1) return core::protocol::text::FileNames::displayName(items.front().name.value_or(""));
    return fileCountText(items.size());
}

std::int64_t offerTotalBytes(const core::protocol::message::Offer& offer) {
    constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const auto& item : offer.items) {
        const std::int64_t size = std::max<std::int64_t>(item.size, 0);
        // Negative sizes count as 0. The sum saturates instead of overflowing: once a size exceeds
        // the room left below the int64 maximum, the total becomes that maximum and stays there.
        total = size > LIMIT - total ? LIMIT : total + size;
    }
    return total;
}

std::optional<std::string> inboundOutcomeText(const core::admission::InboundOutcome& outcome) {
    using core::admission::InboundOutcome;
    // Outcomes other than Cancelled and Failed have nothing to say and give nullopt.
    if (const auto* cancelled = std::get_if<InboundOutcome::Cancelled>(&outcome)) {
        return std::string(cancelled->byPeer ? TRANSFER_TEXT_CANCELLED_THERE : TRANSFER_TEXT_CANCELLED);
    }
    if (const auto* failed = std::get_if<InboundOutcome::Failed>(&outcome)) {
        if (failed->code == ErrorCode::SourceChanged) return std::string(TRANSFER_TEXT_SOURCE_CHANGED);
        // Storage raised here is this computer's disk; reported by the sender it is the sender's read.
        if (failed->code == ErrorCode::Storage && !failed->byPeer) return std::string(TRANSFER_TEXT_NOT_SAVED_HERE);
        return std::string(TRANSFER_TEXT_WENT_WRONG);
    }
    return std::nullopt;
}

std::string_view storageCauseText(core::admission::StorageCause cause) {
    using core::admission::StorageCause;
    // Other, and any value outside the enumeration, read as a general disk error.
    switch (cause) {
        case StorageCause::NoPermission:
            return "no permission to write to the download folder";
        case StorageCause::ReadOnly:
            return "the download folder is on a read-only disk";
        case StorageCause::Full:
            return "the disk is full";
        case StorageCause::Other:
            break;
    }
    return "the disk reported an error";
}

std::optional<std::string> notReceivedText(const shared::app::EndedTransfer& ended) {
    // Only a received transfer gets a text here. The most specific cause wins: first the room
    // check, then a storage failure, then the outcome itself.
    if (!ended.received()) return std::nullopt;
    const std::string separator(STATUS_SEPARATOR);
    const std::string notSaved = std::string(TRANSFER_TEXT_NOT_SAVED_HERE) + ": ";
    if (const auto& room = ended.room()) {
        if (const auto* little = std::get_if<core::admission::Room::TooLittle>(&*room)) {
            // For example, 2 100 000 000 bytes needed and 800 000 000 free read "2.1 GB needed,
            // 800 MB free".
            return itemSummary(ended.offer()) + separator +
                   "Not enough room on this computer: " + transferTextBytes(little->needed) + " needed, " +
                   transferTextBytes(little->free) + " free";
        }
        if (const auto* unwritable = std::get_if<core::admission::Room::Unwritable>(&*room)) {
            return itemSummary(ended.offer()) + separator + notSaved + std::string(storageCauseText(unwritable->cause));
        }
    }
    if (const auto& failure = ended.storageFailure()) {
        const auto& items = ended.offer().items;
        std::string what = itemSummary(ended.offer());
        // The failure is pinned on one item only when its index is present and inside the offer;
        // otherwise the whole offer is summarised. Wrapping that item in an Offer of its own lets
        // itemSummary name it like a one-file offer.
        if (failure->item && *failure->item >= 0 && static_cast<std::size_t>(*failure->item) < items.size()) {
            what = itemSummary(core::protocol::message::Offer{ended.offer().transferId,
                                                              {items[static_cast<std::size_t>(*failure->item)]}});
        }
        return what + separator + notSaved + std::string(storageCauseText(failure->cause));
    }
    // With no room or storage failure the outcome decides, and it may give nullopt.
    return inboundOutcomeText(*ended.received());
}

std::optional<std::string> notSentText(const shared::app::EndedTransfer& ended) {
    if (!ended.sent()) return std::nullopt;
    // sent() was checked just above, so dereferencing it is in range; failed is null for any
    // result other than Failed.
    const auto* failed = std::get_if<core::sender::send_result::Failed>(&*ended.sent());
    const std::optional<core::sender::SourceTrouble>& trouble = ended.itemsSent().trouble;
    const auto& items = ended.offer().items;
    // The one file is named only for a SourceChanged failure raised on this side whose trouble
    // index lies inside the offer; every other case takes the general send text.
    if (failed == nullptr || failed->byPeer || failed->code != ErrorCode::SourceChanged || !trouble ||
        trouble->index < 0 || static_cast<std::size_t>(trouble->index) >= items.size()) {
        return sendResultText(*ended.sent());
    }
    const std::string name =
        core::protocol::text::FileNames::displayName(items[static_cast<std::size_t>(trouble->index)].name.value_or(""));
    return sourceTroubleText(name, trouble->kind == core::sender::SourceException::Kind::Unreadable);
}

std::string sourceTroubleText(const std::string& name, bool unreadable) {
    // The name sits in curly quotes, as in “a.txt” could not be read.
    return "\u201C" + name + (unreadable ? "\u201D could not be read" : "\u201D changed while it was being sent");
}

std::optional<std::string> sendResultText(const core::sender::SendResult& result) {
    namespace sr = core::sender::send_result;
    return std::visit(
        [](const auto& value) -> std::optional<std::string> {
            using Result = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Result, sr::Completed>) {
                // A completed send has nothing to report.
                return std::nullopt;
            } else if constexpr (std::is_same_v<Result, sr::Declined>) {
                switch (value.reason) {
                    case DeclineReason::Busy:
                        return "The other device is busy";
                    case DeclineReason::TooLarge:
                        // Said for an offer that does not fit and for a folder it may not write in alike.
                        return "The other device cannot save this: no room, or no permission";
                    case DeclineReason::NotAllowed:
                        return "The other device does not accept this from you";
                    case DeclineReason::Unsupported:
                        return std::string(TRANSFER_TEXT_CANNOT_RECEIVE);
                    case DeclineReason::Rejected:
                    // Rejected and Cancelled declines, and any reason outside the enumeration,
                    // read plain "Declined".
                    case DeclineReason::Cancelled:
                        break;
                }
                return "Declined";
            } else if constexpr (std::is_same_v<Result, sr::Cancelled>) {
                return std::string(value.byPeer ? TRANSFER_TEXT_CANCELLED_THERE : TRANSFER_TEXT_CANCELLED);
            } else if constexpr (std::is_same_v<Result, sr::NotSupported>) {
                return std::string(TRANSFER_TEXT_CANNOT_RECEIVE);
            } else if constexpr (std::is_same_v<Result, sr::Incompatible>) {
                // peerIsOlder decides which side is told to update.
                return value.peerIsOlder ? "The other device needs a newer Tarnwick"
                                         : "This computer needs a newer Tarnwick";
            } else if constexpr (std::is_same_v<Result, sr::CouldNotVerify>) {
                return "That is not the device you chose";
            } else if constexpr (std::is_same_v<Result, sr::CouldNotReach>) {
                return "Could not reach the device";
            } else if constexpr (std::is_same_v<Result, sr::Interrupted>) {
                return "The connection was lost";
            } else if constexpr (std::is_same_v<Result, sr::MayHaveBeenDelivered>) {
                return "Sent, but the other device never confirmed it";
            } else {
                static_assert(std::is_same_v<Result, sr::Failed>);
                // SourceChanged reads the same whichever side raised it.
                if (value.code == ErrorCode::SourceChanged) return std::string(TRANSFER_TEXT_SOURCE_CHANGED);
                // The mirror of the incoming side: here Storage from the peer is the receiver's disk.
                if (value.code == ErrorCode::Storage && value.byPeer) return "The other device could not save it";
                return std::string(TRANSFER_TEXT_WENT_WRONG);
            }
        },
        result);
}

std::string byteProgressText(const shared::app::WaitingTransfer& transfer) {
    return transferTextProgress(transfer.heldBytes(), transfer.totalBytes());
}

double progressFraction(const shared::app::ActiveTransfer::Status& status) {
    // Only Moving and Paused carry byte counts; every other status draws an empty bar.
    if (const auto* moving = std::get_if<active_status::Moving>(&status)) {
        return transferTextFraction(moving->bytes, moving->total);
    }
    if (const auto* paused = std::get_if<active_status::Paused>(&status)) {
        return transferTextFraction(paused->bytes, paused->total);
    }
    return 0.0;
}

HoldControl holdControl(const shared::app::ActiveTransfer::Status& status) {
    // Moving offers Pause and our own pause offers Resume. A pause by the peer alone, and any
    // other status, offers no control, since only the side that paused can lift it.
    if (std::holds_alternative<active_status::Moving>(status)) return HoldControl::Pause;
    if (const auto* paused = std::get_if<active_status::Paused>(&status)) {
        return paused->byMe ? HoldControl::Resume : HoldControl::None;
    }
    return HoldControl::None;
}

bool actionable(const shared::app::ActiveTransfer& transfer) {
    // An outgoing transfer can always be acted on; an incoming one only once its sender is known.
    return !transfer.incoming() || transfer.sender().has_value();
}

std::string statusLine(std::string_view deviceName, const shared::app::ActiveTransfer::Status& status) {
    const std::string ellipsis(TRANSFER_TEXT_ELLIPSIS);
    const std::string separator(STATUS_SEPARATOR);
    return std::visit(
        [&](const auto& value) -> std::string {
            using Status = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Status, active_status::Connecting>) {
                return "Connecting to " + transferTextName(deviceName) + ellipsis;
            } else if constexpr (std::is_same_v<Status, active_status::Waiting>) {
                return "Waiting for the network" + ellipsis;
            } else if constexpr (std::is_same_v<Status, active_status::Confirming>) {
                return "Waiting for you to confirm the device" + ellipsis;
            } else if constexpr (std::is_same_v<Status, active_status::AwaitingAnswer>) {
                return "Waiting for " + transferTextName(deviceName) + " to accept" + ellipsis;
            } else if constexpr (std::is_same_v<Status, active_status::Finishing>) {
                return "Finishing" + ellipsis;
            } else if constexpr (std::is_same_v<Status, active_status::Moving>) {
                // For 29 bytes of 100 this gives "29%", the separator, then "29 bytes of 100
                // bytes".
                return std::to_string(transferTextPercent(value.bytes, value.total)) + "%" + separator +
                       transferTextProgress(value.bytes, value.total);
            } else {
                static_assert(std::is_same_v<Status, active_status::Paused>);
                // A hold of our own comes first: only we can lift it, whatever the peer did.
                const std::string who =
                    !value.byMe && value.byPeer ? transferTextPausedBy(deviceName) : TRANSFER_TEXT_PAUSED;
                return who + separator + transferTextProgress(value.bytes, value.total);
            }
        },
        status);
}

std::string waitingStatusText(const std::optional<core::session::Paused>& paused, std::string_view deviceName) {
    // As in statusLine, our own pause is checked first, so a transfer paused by both sides reads
    // plain "Paused". One paused by neither waits for the peer to reconnect.
    if (paused && paused->byMe) return TRANSFER_TEXT_PAUSED;
    if (paused && paused->byPeer) return transferTextPausedBy(deviceName);
    return "Waiting for " + transferTextName(deviceName) + " to reconnect" + std::string(TRANSFER_TEXT_ELLIPSIS);
}

std::string waitingStatusLine(const shared::app::WaitingTransfer& transfer) {
    return waitingStatusText(transfer.paused(), peerName(transfer)) + std::string(STATUS_SEPARATOR) +
           byteProgressText(transfer);
}

double waitingFraction(const shared::app::WaitingTransfer& transfer) {
    // The same clamping as transferTextFraction, applied to the held and total bytes.
    if (transfer.totalBytes() < 1 || transfer.heldBytes() <= 0) return 0.0;
    if (transfer.heldBytes() >= transfer.totalBytes()) return 1.0;
    return static_cast<double>(transfer.heldBytes()) / static_cast<double>(transfer.totalBytes());
}

HoldControl waitingHoldControl(const shared::app::WaitingTransfer& transfer) {
    const auto& paused = transfer.paused();
    // Unlike holdControl, a waiting transfer that is not paused still offers Pause, though nothing
    // is moving.
    if (paused && paused->byMe) return HoldControl::Resume;
    if (paused && paused->byPeer) return HoldControl::None;
    return HoldControl::Pause;
}

std::string restNotSentText(std::size_t notSent, std::size_t chosen, const std::string& firstNotSent) {
    // For 3 of 5 chosen files, the first not sent being "/tmp/c.txt", this reads "3 of the 5
    // files, from “c.txt” on: the files before them did not arrive".
    return std::to_string(notSent) + " of the " + std::to_string(chosen) + " files, from \u201c" +
           fileNameOf(firstNotSent) + "\u201d on: the files before them did not arrive";
}

std::string fileNameOf(const std::string& path) {
    // Keeps only the last path component: "/tmp/c.txt" gives "c.txt", and a path ending in a slash
    // gives an empty name.
    return std::filesystem::path(path).filename().string();
}

std::vector<shared::app::WaitingTransfer> waitingNotActive(const std::vector<shared::app::WaitingTransfer>& waiting,
                                                           const std::vector<shared::app::ActiveTransfer>& active) {
    std::vector<shared::app::WaitingTransfer> found;
    // Keeps, in their original order, the waiting transfers whose id no active transfer shares, so
    // none is listed in both places.
    for (const shared::app::WaitingTransfer& transfer : waiting) {
        const bool running = std::ranges::any_of(
            active, [&](const shared::app::ActiveTransfer& shown) { return shown.id() == transfer.id(); });
        if (!running) found.push_back(transfer);
    }
    return found;
}

}  // namespace twn::ui
