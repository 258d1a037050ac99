#pragma once
// The bytes of the history's rows as last saved, so that a change writes afresh only the entries
// it changes: the history is saved whole at the end of every transfer, on the core thread, and
// encoding every entry of a long history of large offers again took as long as hundreds of
// transfers of small files. A row is used again only for an entry equal to the one it was written
// for, so the kept bytes can never stand for anything else. They are given up at the allocator's
// quiet release, so an idle process holds only its entries.

#include "shared/history/HistoryEntry.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/QuietRelease.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace twn::shared::history {

class HistoryRows {
public:
    using Bytes = std::vector<std::uint8_t>;

    /// The rows of one list, to keep once its document is saved.
    class Written {
    private:
        friend class HistoryRows;
        struct Row {
            HistoryEntry entry;
            std::shared_ptr<const Bytes> bytes;
        };
        std::unordered_map<std::string, Row> rows_;
    };

    /// `write` gives the bytes of one entry's row.
    explicit HistoryRows(std::function<Bytes(const HistoryEntry&)> write);
    HistoryRows(const HistoryRows&) = delete;
    HistoryRows& operator=(const HistoryRows&) = delete;

    /// The document of `entries`, in their order, and its rows in `written`. Called under the
    /// document's lock, as `keep` is.
    [[nodiscard]] storage::DocumentPieces document(const std::vector<HistoryEntry>& entries, Written& written);
    /// Keeps the rows of the document just saved in place of those kept before.
    void keep(Written written);

private:
    std::function<Bytes(const HistoryEntry&)> write_;
    std::mutex mutex_;
    Written kept_;
    // Last: no drop can run once the rest starts to go.
    storage::QuietRelease::Hook forgetting_;
};

}  // namespace twn::shared::history
