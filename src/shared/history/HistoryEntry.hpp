#pragma once
// One transfer as the history shows it: direction, the other device, its items and how it ended.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/history/Direction.hpp"
#include "shared/history/HistoryOutcome.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twn::shared::history {

struct HistoryItem {
    bool isText = false;
    /// The item's name for display, cleaned; none when the offered item had no name.
    std::optional<std::string> name;
    /// The offered size in bytes.
    std::int64_t size = 0;
    friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};

/// The items of one entry, shared by its copies and never changed once made: the history is
/// copied whole at every change and every look at it, and a long history of large offers holds
/// hundreds of thousands of items.
class HistoryItems {
public:
    HistoryItems() = default;
    HistoryItems(std::vector<HistoryItem> items)  // NOLINT(google-explicit-constructor)
        : items_(std::make_shared<const std::vector<HistoryItem>>(std::move(items))) {}
    HistoryItems(std::initializer_list<HistoryItem> items) : HistoryItems(std::vector<HistoryItem>(items)) {}

    [[nodiscard]] const std::vector<HistoryItem>& list() const;
    [[nodiscard]] std::vector<HistoryItem>::const_iterator begin() const { return list().begin(); }
    [[nodiscard]] std::vector<HistoryItem>::const_iterator end() const { return list().end(); }
    [[nodiscard]] std::size_t size() const { return list().size(); }

    /// Equal items, whether shared or not.
    friend bool operator==(const HistoryItems& a, const HistoryItems& b) {
        return a.items_ == b.items_ || a.list() == b.list();
    }
    friend bool operator==(const HistoryItems& a, const std::vector<HistoryItem>& b) { return a.list() == b; }

private:
    std::shared_ptr<const std::vector<HistoryItem>> items_;
};

struct HistoryEntry {
    Direction direction;
    core::protocol::DeviceId device;
    core::protocol::message::TransferId transferId;
    /// The name under which the device was known when the entry was written.
    std::string deviceName;
    /// In offer order, notification items left out.
    HistoryItems items;
    HistoryOutcome outcome;
    /// Milliseconds since 1970 when the transfer ended, as the caller gave it.
    std::int64_t at = 0;

    /// Direction, device and transfer id: at most one entry per key.
    [[nodiscard]] bool sameKey(const HistoryEntry& other) const {
        return direction == other.direction && device == other.device && transferId == other.transferId;
    }

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

/// "HistoryItem(isText=false, name=a.txt, size=3)".
[[nodiscard]] std::string toString(const HistoryItem& item);
/// "HistoryEntry(direction=Sent, device=..., transferId=..., deviceName=..., items=[...], outcome=..., at=...)".
[[nodiscard]] std::string toString(const HistoryEntry& entry);

}  // namespace twn::shared::history
