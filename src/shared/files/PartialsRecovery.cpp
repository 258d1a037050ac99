#include "shared/files/PartialsRecovery.hpp"

#include "core/protocol/Hex.hpp"
#include "shared/files/PosixFiles.hpp"

#include <optional>
#include <set>
#include <utility>

namespace twn::shared::files {

using core::protocol::message::HeldDone;
using core::protocol::message::HeldItem;
using core::protocol::message::HeldPartial;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;

PartialsRecovery::PartialsRecovery(const PartialsFolder& folder, const core::crypto::CryptoProvider& crypto)
    : folder_(folder), crypto_(crypto) {}

std::vector<HeldItem> PartialsRecovery::held(const std::string& key, const Offer& offer,
                                             const OnPlaced& onPlaced) const {
    std::vector<HeldItem> held;
    // One read of the folder instead of up to three look-ups an item: a new transfer of many items
    // has no files there at all. A file made after the listing is missed as it would be when made
    // after its own look-up; one gone since is found gone by the look-up, as before.
    const std::set<std::string> present = folder_.pathsOf(key);
    const auto examine = [&present](const std::string& path) -> std::optional<FileFacts> {
        if (!present.contains(path)) return std::nullopt;
        return PosixFiles::examineEntry(path);
    };
    // Placements found made, finished once the loop is done.
    std::vector<std::pair<std::int32_t, std::string>> finished;
    for (std::size_t i = 0; i < offer.items.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        const OfferItem& offered = offer.items[i];
        if (examine(folder_.donePath(key, index))) {
            held.emplace_back(HeldDone{index});
            continue;
        }
        const std::string placing = folder_.placingPath(key, index);
        if (const auto recordFacts = examine(placing)) {
            const auto record = recordFacts->isFile ? folder_.readPlacing(key, index) : std::nullopt;
            // The placement took effect only when the target is the very file the partial was
            // (linked, or moved with its inode); a stranger at that name is never ours. The size
            // guards against a freed inode number given to a new file. The device number written in
            // the record is not compared where the record names its item: a disk may be numbered
            // differently after a restart (btrfs takes a new number at each mount, as may LVM, LUKS
            // and USB disks). The record itself lies on the file system the placement was made in
            // and is renumbered with it, so a target path that now leads to another file system,
            // where a file may have the same inode number, is told apart by the record's own number.
            const auto target = record ? PosixFiles::examineEntry(record->target) : std::nullopt;
            if (target && target->isFile && target->inode == record->inode && target->device == recordFacts->device &&
                (record->named || target->device == record->device) &&
                (offered.kind != ItemKind::File || target->size == offered.size)) {
                finished.emplace_back(index, record->target);
                held.emplace_back(HeldDone{index});
                continue;
            }
            PosixFiles::deleteFile(placing);
        }
        if (offered.kind != ItemKind::File) continue;
        const std::string part = folder_.partPath(key, index);
        // A partial file whose flush failed may read back bytes the disk never got.
        if (folder_.unflushed(key, index)) continue;
        const auto facts = examine(part);
        if (facts && facts->isFile && facts->links == 1 && facts->size >= 1 && facts->size <= offered.size) {
            held.emplace_back(HeldPartial{index, facts->size, prefixHash(part)});
        }
    }
    if (!finished.empty()) {
        // The process that made these links may have stopped before it flushed them: they are
        // flushed before the marks and before the items are reported held whole.
        std::set<std::string> folders;
        for (const auto& [index, target] : finished) folders.insert(PosixFiles::parentOf(target));
        for (const auto& folder : folders) PosixFiles::flushDirectory(folder);
        for (const auto& [index, target] : finished) folder_.markDone(key, index);
        for (const auto& [index, target] : finished) onPlaced(target);
    }
    return held;
}

std::string PartialsRecovery::prefixHash(const std::string& path) const {
    PosixFiles::Descriptor d = PosixFiles::openForReading(path);
    auto hasher = crypto_.sha256();
    std::vector<std::uint8_t> chunk(HASH_CHUNK);
    for (;;) {
        const std::int32_t n = d.read(chunk, 0, static_cast<std::int32_t>(chunk.size()));
        if (n < 0) break;
        hasher->update(chunk, 0, static_cast<std::size_t>(n));
    }
    return core::protocol::toLowercaseHex(hasher->digest());
}

}  // namespace twn::shared::files
