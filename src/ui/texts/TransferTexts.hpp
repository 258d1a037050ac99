#pragma once
// Every text the user reads about how a transfer stands or how it ended, and which hold button its
// row offers, so that the rows, the questions, the notices and the share window word one situation
// the same way. Plain functions of the engine's view values: UTF-8, fixed English, no state.

#include "core/admission/InboundOutcome.hpp"
#include "core/admission/StorageCause.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/sender/SendResult.hpp"
#include "core/session/Paused.hpp"
#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/EndedTransfer.hpp"
#include "shared/app/WaitingTransfer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::ui {

/// Which hold button a transfer's row offers.
enum class HoldControl { Pause, Resume, None };

/// "Pause", "Resume", "None".
[[nodiscard]] std::string_view toString(HoldControl hold);

/// Between the parts of a status line.
inline constexpr const char* STATUS_SEPARATOR = " \u00B7 ";
/// Who a transfer is with when the device has no name we could show.
inline constexpr const char* OTHER_DEVICE = "the other device";
/// While the device list is empty, in the tray's picker and the share window alike.
inline constexpr const char* LOOKING_FOR_DEVICES = "Looking for devices\u2026";
inline constexpr const char* OPEN_ON_OTHER_DEVICE =
    "Open Tarnwick on the other device. Both need to be on the same network.";
/// The words of the action, on a button or in a menu, in the tray and the share window alike.
inline constexpr const char* SEND = "Send";
inline constexpr const char* PAUSE = "Pause";
inline constexpr const char* RESUME = "Resume";
/// How a send ended, before the device's name: the title of its notice and of the share window's line.
inline constexpr const char* SENT_TO = "Sent to ";
inline constexpr const char* NOT_SENT_TO = "Not sent to ";
/// A device named nowhere, alone on a line or a notice.
inline constexpr const char* UNKNOWN_DEVICE = "Unknown device";

/// Why a send the user asked for did not start, as a notice and the share window say it.
inline constexpr const char* TEXT_TOO_LONG = "The text is too long to send";
inline constexpr const char* NO_TEXT = "There is no text to send";
/// After the name of a file that cannot be sent.
inline constexpr const char* CANNOT_BE_READ = " cannot be read";
/// Before the engine's own words.
inline constexpr const char* NOT_STARTED = "The send could not be started: ";
/// Why a change asked for while the core does not run is not made.
inline constexpr const char* NOT_RUNNING = "Tarnwick is not running";
/// What is said when the later parts of a send are dropped, as the part before them did not arrive:
/// how many of the chosen files, from which on.
[[nodiscard]] std::string restNotSentText(std::size_t notSent, std::size_t chosen, const std::string& firstNotSent);

/// The name a file is known by in a message: the last component of its path.
[[nodiscard]] std::string fileNameOf(const std::string& path);

/// The waiting transfer's device name, or OTHER_DEVICE when it is empty (a blank name is a name).
[[nodiscard]] std::string peerName(const shared::app::WaitingTransfer& transfer);
/// The ended transfer's device name, or "Unknown device" when it is empty.
[[nodiscard]] std::string endedPeerName(const shared::app::EndedTransfer& transfer);

/// "1 file", else the count followed by " files".
[[nodiscard]] std::string fileCountText(std::size_t count);
/// "Text" when every item is a text (or there is none), the safe local name of a single item,
/// otherwise the count followed by " files" whatever the kinds.
[[nodiscard]] std::string itemSummary(const core::protocol::message::Offer& offer);
/// The sum of the items' sizes, held at the int64 limit: an offer's sizes are checked only where
/// it is read from a peer.
[[nodiscard]] std::int64_t offerTotalBytes(const core::protocol::message::Offer& offer);

/// Why an incoming transfer did not complete; none for the outcomes no notice explains.
[[nodiscard]] std::optional<std::string> inboundOutcomeText(const core::admission::InboundOutcome& outcome);
/// A storage cause in a few plain words, to follow a colon: "the disk is full".
[[nodiscard]] std::string_view storageCauseText(core::admission::StorageCause cause);
/// Why an incoming transfer was not received, as its notice says it: for what this computer could not
/// store, the file (or the offer's summary) and what stood in the way, with the sizes of an offer that
/// did not fit; otherwise inboundOutcomeText.
[[nodiscard]] std::optional<std::string> notReceivedText(const shared::app::EndedTransfer& ended);
/// Why a send did not complete; none for a completed one.
[[nodiscard]] std::optional<std::string> sendResultText(const core::sender::SendResult& result);
/// Why the send `ended` did not complete, naming the file whose source failed and saying whether
/// it could no longer be read or changed; otherwise sendResultText. None for a completed send.
[[nodiscard]] std::optional<std::string> notSentText(const shared::app::EndedTransfer& ended);
/// “NAME” could not be read, or changed while it was being sent: the words for a file of this side's
/// that let a send down, the same whether the send found it before it started or while it ran.
[[nodiscard]] std::string sourceTroubleText(const std::string& name, bool unreadable);

/// The held and total bytes of a waiting transfer: "1.2 MB of 3 MB".
[[nodiscard]] std::string byteProgressText(const shared::app::WaitingTransfer& transfer);
/// From 0 to 1: bytes of total while data moves or is held, 0 for the other statuses.
[[nodiscard]] double progressFraction(const shared::app::ActiveTransfer::Status& status);
/// Pause while data moves, Resume while this side holds the transfer, None otherwise (a hold of
/// the peer alone is the peer's to lift).
[[nodiscard]] HoldControl holdControl(const shared::app::ActiveTransfer::Status& status);
/// Whether pause, resume and cancel reach `transfer`: an incoming one is acted on through its sender,
/// so one whose sender is not known offers none of them.
[[nodiscard]] bool actionable(const shared::app::ActiveTransfer& transfer);
/// Pauses or resumes `transfer` (a row's value, running or waiting) as `hold` says; nothing for None.
template <typename Transfer>
void applyHold(const Transfer& transfer, HoldControl hold) {
    if (hold == HoldControl::Pause) transfer.pause();
    if (hold == HoldControl::Resume) transfer.resume();
}
/// From 0 to 1: the bytes a waiting transfer holds of its total.
[[nodiscard]] double waitingFraction(const shared::app::WaitingTransfer& transfer);
/// Resume while this side holds the waiting transfer, None while only the sender does (it is the
/// sender's to lift), otherwise Pause: a pause that names neither side reads as "Waiting for … to
/// reconnect…", so it offers what an unpaused transfer offers.
[[nodiscard]] HoldControl waitingHoldControl(const shared::app::WaitingTransfer& transfer);
/// The waiting transfers that are not also listed as running: a resumed transfer is shown once.
[[nodiscard]] std::vector<shared::app::WaitingTransfer> waitingNotActive(
    const std::vector<shared::app::WaitingTransfer>& waiting, const std::vector<shared::app::ActiveTransfer>& active);

/// The one line under a running transfer. `deviceName` as the transfer carries it; an empty one is
/// shown as OTHER_DEVICE, so a device we do not know never leaves a gap in the sentence.
[[nodiscard]] std::string statusLine(std::string_view deviceName, const shared::app::ActiveTransfer::Status& status);
/// "Paused" when this side holds it, "Paused by NAME" when only the sender does, otherwise
/// "Waiting for NAME to reconnect…". An empty name is shown as OTHER_DEVICE.
[[nodiscard]] std::string waitingStatusText(const std::optional<core::session::Paused>& paused,
                                            std::string_view deviceName);
/// The one line under a waiting transfer: its waiting text and its byte progress.
[[nodiscard]] std::string waitingStatusLine(const shared::app::WaitingTransfer& transfer);

}  // namespace twn::ui
