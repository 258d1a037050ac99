#pragma once
// The list of ended, paused and interrupted transfers the user sees: one entry per transfer and
// direction, newest first, at most MAX_ENTRIES, kept in "history.json". Every change is written
// whole and published whole, writing afresh only the rows of the entries it changes; storage
// trouble never reaches the caller.

#include "core/async/Observable.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/history/HistoryEntry.hpp"
#include "shared/history/HistoryRows.hpp"
#include "shared/storage/CachedDocument.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::history {

class TransferHistory {
public:
    static constexpr std::size_t MAX_ENTRIES = 500;
    static constexpr std::string_view DOCUMENT_NAME = "history.json";

    struct StoredItem {
        bool isText = false;
        std::optional<std::string> name;
        std::int64_t size = 0;
        friend bool operator==(const StoredItem&, const StoredItem&) = default;
    };
    struct Stored {
        bool sent = false;
        std::string device;
        std::string transferId;
        std::string deviceName;
        std::vector<StoredItem> items;
        /// Kept as text: an outcome word this build does not know reads as Failed.
        std::string outcome;
        std::int64_t at = 0;
        friend bool operator==(const Stored&, const Stored&) = default;
    };
    [[nodiscard]] static storage::JsonSerializer<std::vector<Stored>> serializer();

    using Entries = std::vector<HistoryEntry>;

    /// Does no file work. The history reads no clock itself; `nowMillis` travels with it for callers.
    TransferHistory(storage::DocumentStore& documents, std::function<std::int64_t()> nowMillis,
                    storage::DocumentWrites& writes);
    TransferHistory(const TransferHistory&) = delete;
    TransferHistory& operator=(const TransferHistory&) = delete;

    /// Observe only. Empty until `load`.
    [[nodiscard]] const core::async::Observable<Entries>& entries() const { return entries_; }
    [[nodiscard]] std::int64_t nowMillis() const { return nowMillis_(); }

    /// Reads the document; rows with invalid ids are dropped, the first MAX_ENTRIES shown, nothing written.
    asio::awaitable<void> load();
    /// Puts the entry of one transfer at the top, replacing an entry of the same key. An offer of
    /// notifications only records nothing.
    asio::awaitable<void> record(Direction direction, core::protocol::DeviceId device, std::string deviceName,
                                 core::protocol::message::Offer offer, HistoryOutcome outcome, std::int64_t at);
    /// Merges entries recorded elsewhere: each replaces the entry of its key, and the whole is
    /// ordered by `at`, latest first (ties keep current entries first).
    asio::awaitable<void> adopt(Entries adopted);
    /// Removes the entry with the key of `entry` (its other fields are not compared).
    asio::awaitable<void> remove(HistoryEntry entry);
    asio::awaitable<void> clear();
    /// Removes the entry of this key if its outcome is unfinished.
    asio::awaitable<void> dropUnfinished(Direction direction, core::protocol::DeviceId device,
                                         core::protocol::message::TransferId transferId);
    /// Turns the entry of this key from Paused into Interrupted, in place.
    asio::awaitable<void> pauseEnded(Direction direction, core::protocol::DeviceId device,
                                     core::protocol::message::TransferId transferId);

private:
    /// The one way the list changes; an unchanged list writes and publishes nothing.
    asio::awaitable<void> change(std::function<Entries(const Entries&)> transform);

    [[nodiscard]] static storage::JsonSerializer<Stored> rowSerializer();

    std::function<std::int64_t()> nowMillis_;
    core::async::Observable<Entries> entries_;
    storage::CachedDocument<Entries, std::vector<Stored>> document_;
    HistoryRows rows_;
};

}  // namespace twn::shared::history
