#pragma once
// One transfer as the history shows it: direction, the other device, its items and how it ended.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/history/Direction.hpp"
#include "shared/history/HistoryOutcome.hpp"

#include <cstdint>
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

struct HistoryEntry {
    Direction direction;
    core::protocol::DeviceId device;
    core::protocol::message::TransferId transferId;
    /// The name under which the device was known when the entry was written.
    std::string deviceName;
    /// In offer order, notification items left out.
    std::vector<HistoryItem> items;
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
