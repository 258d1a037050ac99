#include "shared/files/PartialsFolder.hpp"

#include "core/admission/StorageException.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace twn::shared::files {

using core::admission::StorageException;

namespace {

constexpr std::string_view PART = ".part";
constexpr std::string_view DONE = ".done";
constexpr std::string_view PLACING = ".placing";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

/// A folder path in one spelling, for telling two paths of one folder apart from two folders.
std::string normalFolder(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

/// The name a record gives its item: the item's file names without their suffix.
std::string itemName(const std::string& key, std::int32_t index) {
    return key + std::to_string(index);
}

std::string encodePlacing(const std::string& item, const FileFacts& part, const std::string& target) {
    return std::to_string(part.device) + " " + std::to_string(part.inode) + " " + item + "\n" + target;
}

/// None for a record this storage did not write whole, or one that names another item than `item`:
/// what a crash left of an older file may read as a record. One without a name is older than the
/// names and is taken as it is.
std::optional<PartialsFolder::Placing> decodePlacing(const std::string& text, const std::string& item) {
    const auto line = text.find('\n');
    if (line == std::string::npos) return std::nullopt;
    const std::string_view head = std::string_view(text).substr(0, line);
    const auto space = head.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto named = head.find(' ', space + 1);
    if (named != std::string_view::npos && head.substr(named + 1) != item) return std::nullopt;
    PartialsFolder::Placing record;
    const char* end = head.data() + space;
    if (std::from_chars(head.data(), end, record.device).ptr != end) return std::nullopt;
    end = head.data() + (named == std::string_view::npos ? head.size() : named);
    if (std::from_chars(head.data() + space + 1, end, record.inode).ptr != end) return std::nullopt;
    record.named = named != std::string_view::npos;
    record.target = text.substr(line + 1);
    if (record.target.empty()) return std::nullopt;
    return record;
}

/// The item index in "<key><index>.part", or none.
std::optional<std::int32_t> partIndex(std::string_view name, std::string_view key) {
    std::string_view digits = name.substr(key.size(), name.size() - key.size() - PART.size());
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t index = 0;
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return index;
}

}  // namespace

PartialsFolder::PartialsFolder(std::string path, std::string destination)
    : path_(std::move(path)), destination_(std::move(destination)) {
    if (normalFolder(path_) == normalFolder(destination_)) {
        throw std::invalid_argument("the partials folder must not be the destination folder");
    }
}

std::string PartialsFolder::transferKey(const core::protocol::DeviceId& sender,
                                        const core::protocol::message::TransferId& transferId) {
    return sender.hex() + "-" + transferId.hex() + "-";
}

std::string PartialsFolder::itemPath(const std::string& key, std::int32_t index, std::string_view suffix) const {
    return path_ + "/" + itemName(key, index) + std::string(suffix);
}

std::string PartialsFolder::partPath(const std::string& key, std::int32_t index) const {
    return itemPath(key, index, PART);
}

std::string PartialsFolder::donePath(const std::string& key, std::int32_t index) const {
    return itemPath(key, index, DONE);
}

std::string PartialsFolder::placingPath(const std::string& key, std::int32_t index) const {
    return itemPath(key, index, PLACING);
}

void PartialsFolder::prepare() const {
    PosixFiles::createDirectory(path_);
    PosixFiles::createDirectory(destination_);
    requireDedicated();
}

void PartialsFolder::requireDedicated() const {
    // Another spelling or a link may still name the destination; deleting "everything in the
    // partials folder" would then empty the user's folder.
    const auto partials = PosixFiles::examine(path_);
    const auto destination = PosixFiles::examine(destination_);
    if (partials && destination && partials->device == destination->device && partials->inode == destination->inode) {
        throw StorageException(std::string("the partials folder must not be the destination folder"));
    }
}

void PartialsFolder::deleteWhere(const std::function<bool(const std::string&)>& doomed) const {
    requireDedicated();
    std::vector<std::string> names = PosixFiles::listDirectory(path_);
    std::erase_if(names, [&](const std::string& name) { return !doomed(name); });
    // Placing records first: a record left without its partial file is harmless, the reverse
    // would let a later look at the record find no partial file and take a stranger for ours.
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) { return endsWith(name, PLACING); });
    for (const auto& name : names) PosixFiles::deleteFile(path_ + "/" + name);
}

void PartialsFolder::deleteTransfer(const std::string& key) const {
    deleteWhere([&](const std::string& name) { return startsWith(name, key); });
}

void PartialsFolder::deleteAllBut(const std::vector<std::string>& kept) const {
    deleteWhere([&](const std::string& name) {
        return std::none_of(kept.begin(), kept.end(), [&](const std::string& key) { return startsWith(name, key); });
    });
}

std::set<std::string> PartialsFolder::pathsOf(const std::string& key) const {
    std::set<std::string> paths;
    for (const auto& name : PosixFiles::listDirectory(path_)) {
        if (startsWith(name, key)) paths.insert(path_ + "/" + name);
    }
    return paths;
}

std::map<std::int32_t, std::int64_t> PartialsFolder::partials(const std::string& key) const {
    std::set<std::string> names;
    for (auto& name : PosixFiles::listDirectory(path_)) {
        if (startsWith(name, key)) names.insert(std::move(name));
    }
    std::map<std::int32_t, std::int64_t> held;
    for (const auto& name : names) {
        if (!endsWith(name, PART)) continue;
        const auto index = partIndex(name, key);
        if (!index) continue;
        if (names.contains(key + std::to_string(*index) + std::string(PLACING))) continue;
        if (unflushed(key, *index)) continue;
        // A partial file that is also another name (the user's placed file) is not ours to offer.
        const auto facts = PosixFiles::examineEntry(path_ + "/" + name);
        if (!facts || !facts->isFile || facts->links != 1 || facts->size < 1) continue;
        held[*index] = facts->size;
    }
    return held;
}

void PartialsFolder::writePlacing(const std::string& key, std::int32_t index, const FileFacts& part,
                                  const std::string& target) const {
    PosixFiles::writeText(placingPath(key, index), encodePlacing(itemName(key, index), part, target));
}

void PartialsFolder::stagePlacing(const std::string& key, std::int32_t index, const FileFacts& part,
                                  const std::string& target) const {
    // Written where it stands rather than beside it and renamed: no link is made before the flush,
    // so a record that a crash left missing or cut short never stands for a placement that took
    // effect, and the look at what is held drops it.
    PosixFiles::writeNewText(placingPath(key, index), encodePlacing(itemName(key, index), part, target));
}

std::optional<PartialsFolder::Placing> PartialsFolder::readPlacing(const std::string& key, std::int32_t index) const {
    return decodePlacing(PosixFiles::readAll(placingPath(key, index)), itemName(key, index));
}

void PartialsFolder::markUnflushed(const std::string& key, std::int32_t index) {
    const std::scoped_lock lock(unflushedMutex_);
    unflushed_.insert(itemName(key, index));
}

void PartialsFolder::markFresh(const std::string& key, std::int32_t index) {
    const std::scoped_lock lock(unflushedMutex_);
    unflushed_.erase(itemName(key, index));
}

bool PartialsFolder::unflushed(const std::string& key, std::int32_t index) const {
    const std::scoped_lock lock(unflushedMutex_);
    return unflushed_.contains(itemName(key, index));
}

void PartialsFolder::markDone(const std::string& key, std::int32_t index) const {
    markMoved(key, index);
    PosixFiles::deleteFile(partPath(key, index));
}

void PartialsFolder::markMoved(const std::string& key, std::int32_t index) const {
    const std::string done = donePath(key, index);
    const std::string placing = placingPath(key, index);
    // The placing record, renamed, is the mark: one step makes the mark and ends the record. The
    // rename is tried before looking: the record is nearly always there and the mark not yet.
    bool moved = false;
    try {
        moved = PosixFiles::moveNew(placing, done);
    } catch (const PosixException&) {
        // No record, or a file system without exclusive renames: the steps below tell which.
    }
    if (!moved) {
        if (PosixFiles::examineEntry(done)) {
            PosixFiles::deleteFile(placing);
        } else if (PosixFiles::examineEntry(placing)) {
            PosixFiles::moveOver(placing, done);
        } else {
            PosixFiles::openForWriting(done).close();
        }
    }
}

}  // namespace twn::shared::files
