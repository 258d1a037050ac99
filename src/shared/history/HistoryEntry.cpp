#include "shared/history/HistoryEntry.hpp"

#include "core/protocol/message/TextForm.hpp"

namespace twn::shared::history {

const std::vector<HistoryItem>& HistoryItems::list() const {
    static const std::vector<HistoryItem> none;
    return items_ ? *items_ : none;
}

std::string toString(const HistoryItem& item) {
    return std::string("HistoryItem(isText=") + (item.isText ? "true" : "false") +
           ", name=" + core::protocol::message::textForm(item.name) + ", size=" + std::to_string(item.size) + ")";
}

std::string toString(const HistoryEntry& entry) {
    return "HistoryEntry(direction=" + std::string(toString(entry.direction)) + ", device=" + entry.device.hex() +
           ", transferId=" + entry.transferId.hex() + ", deviceName=" + entry.deviceName + ", items=" +
           core::protocol::message::listForm(entry.items, [](const HistoryItem& i) { return toString(i); }) +
           ", outcome=" + std::string(entry.outcome.name()) + ", at=" + std::to_string(entry.at) + ")";
}

}  // namespace twn::shared::history
