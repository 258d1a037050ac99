#pragma once
// What the user chose to send, and how the engine tells the interface what became of it: the
// transfers it listed, each with the part of the choice it carries, or why it could not start.
// Plain values: the items themselves are made and held on the core.

#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace twn::shared::desktop {

/// A transfer of an earlier send that the receiver holds unfinished: as it was offered, and which of
/// its items the receiver said it holds whole.
struct SendResumption {
    core::protocol::message::Offer offer;
    std::vector<bool> held;
    friend bool operator==(const SendResumption&, const SendResumption&) = default;
};

/// A text (if any) and files, in the order the user gave them.
struct SendChoice {
    std::optional<std::string> text;
    std::vector<std::string> files;
    /// The first files are this transfer's, in its order (SendTries puts them there). While they are
    /// still the files it offered they go as that transfer again, under its id, so that a receiver
    /// that holds it unfinished answers with what it holds and only the rest crosses. When one of them
    /// changed since, the receiver would refuse that: those it said it holds are left out and the rest
    /// go anew.
    std::optional<SendResumption> resumes = std::nullopt;
    friend bool operator==(const SendChoice&, const SendChoice&) = default;
};

/// One transfer of a send and what of the choice it carries: the text, or the files
/// `files[firstFile, firstFile + fileCount)`.
struct SendPart {
    core::protocol::message::TransferId transferId;
    bool text = false;
    std::size_t firstFile = 0;
    std::size_t fileCount = 0;
    /// Of those files, the ones it does not carry since the receiver said it holds them from the
    /// transfer it was to continue; in order. Its offer's items are the others, in order.
    std::vector<std::size_t> skipped = {};
    friend bool operator==(const SendPart&, const SendPart&) = default;
};

/// Why a send, or its next part, did not start.
namespace send_refusal {
struct NoText {};
/// Longer than one offer may carry.
struct TextTooLong {};
/// Nothing there, a folder, or a file this user may not read.
struct Unreadable {
    std::string path;
};
/// The engine refused to list it; the failure's words.
struct NotStarted {
    std::string reason;
};
}  // namespace send_refusal

using SendRefusal =
    std::variant<send_refusal::NoText, send_refusal::TextTooLong, send_refusal::Unreadable, send_refusal::NotStarted>;

/// Told once for the transfers a send lists at first, and again for each later part (a part waits
/// for the one before it to arrive); the last time with `more` false. No parts and no more:
/// nothing (further) started, for `refused` or because the send was cancelled.
struct SendListed {
    std::vector<SendPart> parts;
    bool more = false;
    std::optional<SendRefusal> refused;
};

}  // namespace twn::shared::desktop
