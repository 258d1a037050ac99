#pragma once
// The folder where a receiving process keeps what unfinished items need, and how its files are
// named. Per item i of transfer t from sender s:
//   s-t-i.part      the bytes received so far
//   s-t-i.done      the item was placed (it may hold the placing record it was renamed from)
//   s-t-i.placing   the placement being tried: "<device> <inode> s-t-i\n" of the partial file, then
//                   the target path's bytes (records without "s-t-i" are read too)
// Every call that does more than name a path or ask what this process knows of an item touches the
// disk, so it runs on a file thread.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/files/FileFacts.hpp"

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace twn::shared::files {

class PartialsFolder {
public:
    /// Which file a placement moves into the destination, and where to.
    struct Placing {
        /// The device number the partial file had when the record was written; another mount of
        /// the same disk may give it another.
        dev_t device = 0;
        ino_t inode = 0;
        std::string target;
        /// Whether the record names its item, which no older file's leftover can pass for.
        bool named = false;
    };

    /// `destination` is the folder this one must never be: the same path throws
    /// std::invalid_argument.
    PartialsFolder(std::string path, std::string destination);

    /// sender + "-" + transfer id + "-": the start of every file name of the transfer.
    [[nodiscard]] static std::string transferKey(const core::protocol::DeviceId& sender,
                                                 const core::protocol::message::TransferId& transferId);

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& destination() const { return destination_; }

    [[nodiscard]] std::string partPath(const std::string& key, std::int32_t index) const;
    [[nodiscard]] std::string donePath(const std::string& key, std::int32_t index) const;
    [[nodiscard]] std::string placingPath(const std::string& key, std::int32_t index) const;

    /// Makes the folder and the destination, and checks that they are two folders.
    void prepare() const;
    /// Throws core::admission::StorageException when the folder is the destination under another
    /// spelling or through a link.
    void requireDedicated() const;
    /// Deletes every file of transfer `key`.
    void deleteTransfer(const std::string& key) const;
    /// Deletes every file of any transfer but those of `kept`.
    void deleteAllBut(const std::vector<std::string>& kept) const;
    /// The paths of every file of transfer `key` now in the folder, read in one pass.
    [[nodiscard]] std::set<std::string> pathsOf(const std::string& key) const;
    /// The partial files of transfer `key` that it may offer to resume: item index to bytes held.
    [[nodiscard]] std::map<std::int32_t, std::int64_t> partials(const std::string& key) const;
    /// Records that the partial file `part` is being placed at `target`.
    void writePlacing(const std::string& key, std::int32_t index, const FileFacts& part,
                      const std::string& target) const;
    /// The same, lasting through a crash only once the folder's file system is flushed, which must
    /// happen before the placement it records is made; a crash before that may leave the record
    /// missing, cut short or holding what an older file left on the disk.
    void stagePlacing(const std::string& key, std::int32_t index, const FileFacts& part,
                      const std::string& target) const;
    /// The placing record of item `index`, which must be a file; none when this storage did not
    /// write it whole or it names another item.
    [[nodiscard]] std::optional<Placing> readPlacing(const std::string& key, std::int32_t index) const;
    /// Records that the partial file of item `index` failed its flush: what it reads back may be
    /// bytes the disk never got, and a later flush may not say so. Until the item's partial file is
    /// made anew nothing of this process offers, gives away or places it, whichever connection
    /// looks; a process started later has only the file's emptying or deletion to go by.
    void markUnflushed(const std::string& key, std::int32_t index);
    /// The partial file of item `index` was made anew (or given another item's).
    void markFresh(const std::string& key, std::int32_t index);
    [[nodiscard]] bool unflushed(const std::string& key, std::int32_t index) const;
    /// Marks item `index` placed and drops its placing record and partial file.
    void markDone(const std::string& key, std::int32_t index) const;
    /// The same for an item whose partial file was moved into place: there is none to drop.
    void markMoved(const std::string& key, std::int32_t index) const;

private:
    [[nodiscard]] std::string itemPath(const std::string& key, std::int32_t index, std::string_view suffix) const;
    /// Deletes every file of the folder whose name `doomed` accepts.
    void deleteWhere(const std::function<bool(const std::string& name)>& doomed) const;

    std::string path_;
    std::string destination_;
    mutable std::mutex unflushedMutex_;
    /// The item names of `markUnflushed`, under `unflushedMutex_`.
    std::set<std::string> unflushed_;
};

}  // namespace twn::shared::files
