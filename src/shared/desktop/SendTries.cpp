#include "shared/desktop/SendTries.hpp"

#include <algorithm>
#include <utility>

namespace twn::shared::desktop {

namespace {

/// The receiver holds the transfer unfinished and answers it offered again with what it holds.
bool leftUnfinished(const core::sender::SendResult& result) {
    return std::holds_alternative<core::sender::send_result::Interrupted>(result) ||
           std::holds_alternative<core::sender::send_result::MayHaveBeenDelivered>(result);
}

/// This side's own source ended the transfer: the receiver then stores what it had taken whole.
bool endedBySource(const core::sender::SendResult& result, const core::sender::ItemsSent& items) {
    const auto* failed = std::get_if<core::sender::send_result::Failed>(&result);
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

SendTries::SendTries(SendChoice all) : all_(std::move(all)), files_(all_.files.size(), FileState::Missing) {
    all_.resumes.reset();
}

bool SendTries::done() const {
    if (all_.text && !textArrived_) return false;
    if (unfinished_) return false;
    return std::none_of(files_.begin(), files_.end(), [](FileState state) { return state == FileState::Missing; });
}

SendTries::Try SendTries::next() const {
    Try next;
    if (all_.text && !textArrived_) next.choice.text = all_.text;
    std::vector<bool> taken(all_.files.size(), false);
    if (unfinished_) {
        for (const std::size_t file : unfinished_->files) {
            next.choice.files.push_back(all_.files[file]);
            next.origin.push_back(file);
            taken[file] = true;
        }
        next.choice.resumes = SendResumption{unfinished_->offer, unfinished_->held};
    }
    for (std::size_t i = 0; i < all_.files.size(); ++i) {
        if (taken[i] || files_[i] != FileState::Missing) continue;
        next.choice.files.push_back(all_.files[i]);
        next.origin.push_back(i);
    }
    return next;
}

void SendTries::arrived(std::size_t file) {
    if (file < files_.size()) files_[file] = FileState::Arrived;
}

void SendTries::record(const Try& tried, const std::vector<PartEnd>& ends) {
    // A place the try does not have maps past every chosen file, and its part is passed over.
    const auto original = [this, &tried](std::size_t inTry) {
        return inTry < tried.origin.size() ? tried.origin[inTry] : files_.size();
    };
    std::optional<Unfinished> unfinished;
    bool resumedCarried = false;
    for (const PartEnd& end : ends) {
        const bool completed = std::holds_alternative<core::sender::send_result::Completed>(end.result);
        if (end.part.text) {
            if (completed) textArrived_ = true;
            continue;
        }
        // The try's first files are the unfinished transfer's; a part that carried them took it on.
        if (tried.choice.resumes && end.part.firstFile == 0) resumedCarried = true;
        std::vector<std::size_t> carried;
        for (const std::size_t inTry : carriedFiles(end.part)) carried.push_back(original(inTry));
        if (std::any_of(carried.begin(), carried.end(), [this](std::size_t file) { return file >= files_.size(); })) {
            continue;
        }
        const bool bySource = endedBySource(end.result, end.items);
        for (std::size_t j = 0; j < carried.size(); ++j) {
            const std::size_t file = carried[j];
            if (completed || flag(end.items.held, j)) {
                arrived(file);
            } else if (bySource && flag(end.items.whole, j) && files_[file] == FileState::Missing) {
                files_[file] = FileState::SentWhole;
            }
        }
        const bool allHeld = std::all_of(carried.begin(), carried.end(),
                                         [this](std::size_t file) { return files_[file] == FileState::Arrived; });
        if (!completed && leftUnfinished(end.result) && !end.offer.items.empty() && !allHeld && !unfinished &&
            carried.size() == end.offer.items.size()) {
            Unfinished kept{end.offer, end.items.held, carried};
            kept.held.resize(end.offer.items.size(), false);
            unfinished = std::move(kept);
        }
    }
    if (resumedCarried || unfinished) unfinished_ = std::move(unfinished);
}

}  // namespace twn::shared::desktop
