/*
 * Encodes the history's rows, reusing bytes from the last saved document for each unchanged entry.
 * document builds a Written beside the kept rows, and keep swaps it in.
 */
#include "shared/history/HistoryRows.hpp"

#include "shared/storage/JsonArrayPieces.hpp"

#include <utility>

namespace twn::shared::history {

namespace {

// Direction letter, then device and transfer ids in hex, so the same transfer sent and received
// has two keys.
std::string keyOf(const HistoryEntry& entry) {
    return (entry.direction == Direction::Sent ? "s" : "r") + entry.device.hex() + entry.transferId.hex();
}

}  // namespace

HistoryRows::HistoryRows(std::function<Bytes(const HistoryEntry&)> write)
    : write_(std::move(write)), forgetting_(storage::QuietRelease::allocator().beforeRelease([this] {
          const std::scoped_lock lock(mutex_);
          // Swapping into a temporary frees the kept rows as it is destroyed, while the lock is
          // held.
          Written().rows_.swap(kept_.rows_);
      })) {}

storage::DocumentPieces HistoryRows::document(const std::vector<HistoryEntry>& entries, Written& written) {
    storage::JsonArrayPieces pieces(entries.size());
    written.rows_.reserve(entries.size());
    {
        const std::scoped_lock lock(mutex_);
        for (const HistoryEntry& entry : entries) {
            std::string key = keyOf(entry);
            const auto found = kept_.rows_.find(key);
            // The shared pointer lets one row's bytes sit in both the kept and the written map
            // without a copy.
            std::shared_ptr<const Bytes> row = found != kept_.rows_.end() && found->second.entry == entry
                                                   ? found->second.bytes
                                                   : std::make_shared<const Bytes>(write_(entry));
            pieces.add(row);
            written.rows_.insert_or_assign(std::move(key), Written::Row{entry, std::move(row)});
        }
    }
    return pieces.take();
}

void HistoryRows::keep(Written written) {
    const std::scoped_lock lock(mutex_);
    kept_ = std::move(written);
}

}  // namespace twn::shared::history
