#include "shared/desktop/SendTries.hpp"

#include <algorithm>
#include <utility>

namespace twn::shared::desktop {

namespace {

namespace sr = core::sender::send_result;

/// The receiver holds the transfer unfinished and answers it offered again with what it holds.
bool leftUnfinished(const core::sender::SendResult& result) {
    return std::holds_alternative<sr::Interrupted>(result) || std::holds_alternative<sr::MayHaveBeenDelivered>(result);
}

/// The receiver never took the transfer up, so what it held before stands: it could not be reached
/// or verified, speaks no common version or does not take the items, or was busy with another.
bool notTakenUp(const core::sender::SendResult& result) {
    if (const auto* declined = std::get_if<sr::Declined>(&result)) {
        return declined->reason == core::protocol::message::DeclineReason::Busy;
    }
    return std::holds_alternative<sr::CouldNotReach>(result) || std::holds_alternative<sr::CouldNotVerify>(result) ||
           std::holds_alternative<sr::Incompatible>(result) || std::holds_alternative<sr::NotSupported>(result);
}

/// This side's own source ended the transfer: the receiver then stores what it had taken whole.
bool endedBySource(const core::sender::SendResult& result, const core::sender::ItemsSent& items) {
    const auto* failed = std::get_if<sr::Failed>(&result);
    return failed != nullptr && !failed->byPeer && items.trouble.has_value();
}

bool flag(const std::vector<bool>& flags, std::size_t i) {
    return i < flags.size() && flags[i];
}

}  // namespace

std::vector<std::size_t> carriedFiles(const SendPart& part) {
    std::vector<std::size_t> carried;
    for (std::size_t offset = 0; offset < part.fileCount; ++offset) {
        if (std::find(part.skipped.begin(), part.skipped.end(), offset) == part.skipped.end()) {
            carried.push_back(part.firstFile + offset);
        }
    }
    return carried;
}

SendTries::SendTries(SendChoice all) : all_(std::move(all)) {
    all_.resumes.reset();
    none_.files.assign(all_.files.size(), FileState::Missing);
    none_.wentWhole.assign(all_.files.size(), false);
}

const SendTries::Held& SendTries::heldBy(const DeviceId& device) const {
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&device](const auto& entry) { return entry.first == device; });
    return found == devices_.end() ? none_ : found->second;
}

SendTries::Held& SendTries::heldBy(const DeviceId& device) {
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&device](const auto& entry) { return entry.first == device; });
    if (found != devices_.end()) return found->second;
    return devices_.emplace_back(device, none_).second;
}

std::vector<std::size_t> SendTries::mayHaveArrived(const DeviceId& device) const {
    const Held& held = heldBy(device);
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < held.files.size(); ++i) {
        if (held.files[i] == FileState::SentWhole || (held.files[i] == FileState::Missing && held.wentWhole[i])) {
            files.push_back(i);
        }
    }
    return files;
}

bool SendTries::done(const DeviceId& device) const {
    const Held& held = heldBy(device);
    if (all_.text && !held.textArrived) return false;
    if (held.unfinished) return false;
    return std::none_of(held.files.begin(), held.files.end(),
                        [](FileState state) { return state == FileState::Missing; });
}

SendTries::Try SendTries::next(const DeviceId& device) const {
    const Held& held = heldBy(device);
    Try next;
    if (all_.text && !held.textArrived) next.choice.text = all_.text;
    std::vector<bool> taken(all_.files.size(), false);
    if (held.unfinished) {
        for (const std::size_t file : held.unfinished->files) {
            next.choice.files.push_back(all_.files[file]);
            next.origin.push_back(file);
            taken[file] = true;
        }
        next.choice.resumes = SendResumption{held.unfinished->offer, held.unfinished->held};
    }
    for (std::size_t i = 0; i < all_.files.size(); ++i) {
        if (taken[i] || held.files[i] != FileState::Missing) continue;
        next.choice.files.push_back(all_.files[i]);
        next.origin.push_back(i);
    }
    return next;
}

void SendTries::record(const DeviceId& device, const Try& tried, const std::vector<PartEnd>& ends) {
    last_ = device;
    Held& held = heldBy(device);
    const std::size_t chosen = held.files.size();
    // A place the try does not have maps past every chosen file, and its part is passed over.
    const auto original = [chosen, &tried](std::size_t inTry) {
        return inTry < tried.origin.size() ? tried.origin[inTry] : chosen;
    };
    std::optional<Unfinished> unfinished;
    // The part that carried the transfer the device held unfinished, when one ended, and whether the
    // device took it up: only its own answer ends what it holds.
    bool resumedTakenUp = false;
    for (const PartEnd& end : ends) {
        const bool completed = std::holds_alternative<sr::Completed>(end.result);
        if (end.part.text) {
            if (completed) held.textArrived = true;
            continue;
        }
        // The try's first files are the unfinished transfer's; a part that carried them took it on.
        if (tried.choice.resumes && end.part.firstFile == 0 && !notTakenUp(end.result)) resumedTakenUp = true;
        std::vector<std::size_t> carried;
        for (const std::size_t inTry : carriedFiles(end.part)) carried.push_back(original(inTry));
        if (std::any_of(carried.begin(), carried.end(), [chosen](std::size_t file) { return file >= chosen; })) {
            continue;
        }
        const bool bySource = endedBySource(end.result, end.items);
        // A transfer the receiver keeps unfinished answers for what it holds when continued; one it
        // ended may have taken files whole all the same.
        const bool ended = !leftUnfinished(end.result);
        for (std::size_t j = 0; j < carried.size(); ++j) {
            const std::size_t file = carried[j];
            if (completed || flag(end.items.held, j)) {
                held.files[file] = FileState::Arrived;
                held.wentWhole[file] = false;
            } else if (ended && flag(end.items.whole, j) && held.files[file] == FileState::Missing) {
                held.wentWhole[file] = true;
                if (bySource) held.files[file] = FileState::SentWhole;
            }
        }
        const bool allHeld = std::all_of(carried.begin(), carried.end(),
                                         [&held](std::size_t file) { return held.files[file] == FileState::Arrived; });
        if (!completed && leftUnfinished(end.result) && !end.offer.items.empty() && !allHeld && !unfinished &&
            carried.size() == end.offer.items.size()) {
            Unfinished kept{end.offer, end.items.held, carried};
            kept.held.resize(end.offer.items.size(), false);
            unfinished = std::move(kept);
        }
    }
    // A transfer the device still holds unfinished stays the one to continue until the device
    // itself answers it: a try that did not reach it, or that it was too busy to take, changes
    // nothing there.
    if (unfinished) {
        held.unfinished = std::move(unfinished);
    } else if (resumedTakenUp || !tried.choice.resumes) {
        held.unfinished.reset();
    }
}

}  // namespace twn::shared::desktop
