#include "ui/model/StoredFiles.hpp"

#include "shared/desktop/UiSupport.hpp"

namespace twn::ui {

std::string StoredFiles::keyOf(const core::protocol::DeviceId& sender,
                               const core::protocol::message::TransferId& transferId) {
    return shared::desktop::deviceIdHex(sender) + ":" + shared::desktop::transferIdHex(transferId);
}

void StoredFiles::record(const shared::files::StoredFile& file) {
    std::lock_guard lock(mutex_);
    paths_[keyOf(file.sender, file.transferId)].push_back(file.path);
}

std::vector<std::string> StoredFiles::take(const core::protocol::DeviceId& sender,
                                           const core::protocol::message::TransferId& transferId) {
    std::lock_guard lock(mutex_);
    auto found = paths_.find(keyOf(sender, transferId));
    if (found == paths_.end()) return {};
    std::vector<std::string> taken = std::move(found->second);
    paths_.erase(found);
    return taken;
}

}  // namespace twn::ui
