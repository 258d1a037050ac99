#pragma once
// The source of one offered item as the sender reads it: a file on disk, or bytes in memory for a
// text or a notification. The sender only uses this interface; the sources live with the platform.

#include "core/sender/ItemStream.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace twn::core::sender {

class OutboundItem {
public:
    OutboundItem() = default;
    OutboundItem(const OutboundItem&) = delete;
    OutboundItem& operator=(const OutboundItem&) = delete;
    virtual ~OutboundItem() = default;

    /// True while the source still matches what was offered (a file: still a regular file of the same
    /// size and modification time; bytes in memory: always). Asked before every offer and again after
    /// each item's data has been written.
    [[nodiscard]] virtual asio::awaitable<bool> isUnchanged() = 0;

    /// A stream of the source's bytes from `offset` on (0 for a whole item or a prefix check, the held
    /// offset when resuming). Fails with SourceException when the source cannot be opened as offered.
    [[nodiscard]] virtual asio::awaitable<std::unique_ptr<ItemStream>> open(std::int64_t offset) = 0;

    /// A small item's remaining bytes, read at once.
    struct Whole {
        /// Fewer than asked for when the source ended before them.
        std::vector<std::uint8_t> bytes;
        /// `isUnchanged`, asked after the bytes were read.
        bool unchanged = false;
    };
    /// The `length` bytes from `offset`, then whether the source still matches the offer: what `open`,
    /// reading to the end and `isUnchanged` give, in one step a source may take in a single trip to
    /// its files. Fails with SourceException as `open` and the stream's reads do.
    [[nodiscard]] virtual asio::awaitable<Whole> readWhole(std::int64_t offset, std::int64_t length);

    /// Answers `isUnchanged` for many sources of one kind in one step (files: one trip to the file
    /// threads for all of them, where a trip each cost more than the checks).
    class GroupCheck {
    public:
        GroupCheck() = default;
        GroupCheck(const GroupCheck&) = delete;
        GroupCheck& operator=(const GroupCheck&) = delete;
        virtual ~GroupCheck() = default;
        /// Whether every one of `items`, each of whose `groupCheck` is this, still matches the offer.
        [[nodiscard]] virtual asio::awaitable<bool> allUnchanged(std::vector<OutboundItem*> items) = 0;
    };
    /// The group check this source is asked in by `allUnchanged`; none (the default) to be asked alone.
    [[nodiscard]] virtual GroupCheck* groupCheck() { return nullptr; }

    /// Whether every one of `items` still matches the offer: `isUnchanged` of each, those that share
    /// a group check asked together.
    [[nodiscard]] static asio::awaitable<bool> allUnchanged(const std::vector<std::shared_ptr<OutboundItem>>& items);
};

}  // namespace twn::core::sender
