/*
 * Keeps the paths of stored files grouped by sender and transfer under one mutex. `record` adds
 * paths and evicts the oldest transfer beyond MAX_TRANSFERS, and `take` hands a transfer's paths
 * over once and forgets it.
 */
#include "ui/model/StoredFiles.hpp"

#include "shared/desktop/UiSupport.hpp"

#include <algorithm>

namespace twn::ui {

std::string StoredFiles::keyOf(const core::protocol::DeviceId& sender,
                               const core::protocol::message::TransferId& transferId) {
    // Joining both hex forms with a colon keeps the same transfer id from two senders apart.
    return shared::desktop::deviceIdHex(sender) + ":" + shared::desktop::transferIdHex(transferId);
}

void StoredFiles::record(const shared::files::StoredFile& file) {
    std::lock_guard lock(mutex_);
    std::string key = keyOf(file.sender, file.transferId);
    auto [found, added] = paths_.try_emplace(key);
    found->second.push_back(file.path);
    // Only a new key enters the order, so a transfer with many files counts once toward
    // MAX_TRANSFERS.
    if (!added) return;
    order_.push_back(std::move(key));
    if (order_.size() <= MAX_TRANSFERS) return;
    // Evicts the transfer recorded first, with all its paths.
    paths_.erase(order_.front());
    order_.pop_front();
}

std::size_t StoredFiles::size() {
    std::lock_guard lock(mutex_);
    return paths_.size();
}

std::vector<std::string> StoredFiles::take(const core::protocol::DeviceId& sender,
                                           const core::protocol::message::TransferId& transferId) {
    std::lock_guard lock(mutex_);
    auto found = paths_.find(keyOf(sender, transferId));
    if (found == paths_.end()) return {};
    std::vector<std::string> taken = std::move(found->second);
    // Removed from order_ before the map erase, because found->first is destroyed along with the
    // entry.
    std::erase(order_, found->first);
    paths_.erase(found);
    return taken;
}

}  // namespace twn::ui
