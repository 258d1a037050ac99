#include "shared/files/FileInboundStorage.hpp"

#include "core/admission/InvalidContentException.hpp"
#include "core/admission/StorageException.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/Offload.hpp"
#include "core/protocol/message/NotificationPayload.hpp"
#include "core/protocol/text/FileNames.hpp"
#include "core/protocol/text/Unicode.hpp"
#include "shared/files/PartialsRecovery.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/StorageCauses.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace twn::shared::files {

using core::admission::Room;
using core::admission::StorageException;
using core::protocol::DeviceId;
using core::protocol::message::HeldItem;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using core::protocol::text::FileNames;

namespace {

std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::size_t size = 0;
    for (const auto& chunk : chunks) size += chunk.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    for (const auto& chunk : chunks) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
}

/// The most bytes a room figure tells; sums of sizes beyond it are held there.
constexpr auto MOST_BYTES = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

/// Runs `fn` with a failure of the file system reported as the storage's own.
template <class F>
std::invoke_result_t<F&> asStorageWork(F& fn) {
    try {
        return fn();
    } catch (const PosixException& e) {
        throw StorageException(std::string(e.what()), std::current_exception());
    }
}

}  // namespace

FileInboundStorage::FileInboundStorage(std::string partials, std::string destination,
                                       const core::crypto::CryptoProvider& crypto, transfer::Delivery& delivery,
                                       asio::thread_pool& io, OnStored onStored)
    : folder_(std::move(partials), std::move(destination)),
      crypto_(crypto),
      delivery_(delivery),
      io_(io),
      onStored_(std::move(onStored)) {}

FileInboundStorage::FileInboundStorage(std::string destination, const core::crypto::CryptoProvider& crypto,
                                       transfer::Delivery& delivery, asio::thread_pool& io, OnStored onStored)
    : FileInboundStorage(destination + "/" + std::string(PARTIALS_FOLDER), destination, crypto, delivery, io,
                         std::move(onStored)) {}

FileInboundStorage::~FileInboundStorage() = default;

std::string FileInboundStorage::transferKey(const DeviceId& sender, const TransferId& transferId) {
    return PartialsFolder::transferKey(sender, transferId);
}

bool FileInboundStorage::moveNew(const std::string& existing, const std::string& newPath) const {
    return PosixFiles::moveNew(existing, newPath);
}

bool FileInboundStorage::linkNew(const std::string& existing, const std::string& newPath) const {
    return PosixFiles::linkNew(existing, newPath);
}

PosixFiles::Descriptor FileInboundStorage::openFileSystem(const std::string& path) const {
    return PosixFiles::openFolder(path);
}

bool FileInboundStorage::flushesFileSystem(const PosixFiles::Descriptor& open) const {
    return PosixFiles::flushesFileSystem(open);
}

void FileInboundStorage::flushFileSystem(PosixFiles::Descriptor& open) const {
    open.flushFileSystem();
}

void FileInboundStorage::flushFile(PosixFiles::Descriptor& file) const {
    file.flush();
}

void FileInboundStorage::flushDirectory(const std::string& path) const {
    PosixFiles::flushDirectory(path);
}

void FileInboundStorage::emptyFile(PosixFiles::Descriptor& file) const {
    file.empty();
}

void FileInboundStorage::deleteFile(const std::string& path) const {
    PosixFiles::deleteFile(path);
}

template <class F>
asio::awaitable<std::invoke_result_t<F&>> FileInboundStorage::onDisk(F fn) {
    auto translated = [fn = std::move(fn)]() mutable -> std::invoke_result_t<F&> { return asStorageWork(fn); };
    co_return co_await core::async::offload(io_, std::move(translated));
}

asio::awaitable<std::shared_ptr<core::admission::InboundTransfer>> FileInboundStorage::open(DeviceId sender,
                                                                                            Offer offer, bool resume) {
    if (!resume) co_await discard(sender, offer.transferId);
    auto prepare = [this] { folder_.prepare(); };
    co_await onDisk(std::move(prepare));
    co_return std::make_shared<Transfer>(*this, std::move(sender), std::move(offer));
}

asio::awaitable<void> FileInboundStorage::discard(DeviceId sender, TransferId transferId) {
    auto work = [this, key = transferKey(sender, transferId)] { folder_.deleteTransfer(key); };
    co_await onDisk(std::move(work));
}

asio::awaitable<void> FileInboundStorage::deleteOrphans(std::set<core::admission::InboundTransferKey> inProgress) {
    std::vector<std::string> keys;
    for (const auto& [sender, transferId] : inProgress) keys.push_back(transferKey(sender, transferId));
    auto work = [this, keys = std::move(keys)] { folder_.deleteAllBut(keys); };
    co_await onDisk(std::move(work));
}

asio::awaitable<std::map<std::int32_t, std::int64_t>> FileInboundStorage::partials(DeviceId sender,
                                                                                   TransferId transferId) {
    auto work = [this, key = transferKey(sender, transferId)] { return folder_.partials(key); };
    co_return co_await onDisk(std::move(work));
}

asio::awaitable<void> FileInboundStorage::movePartial(DeviceId sender, TransferId from, std::int32_t fromIndex,
                                                      TransferId to, std::int32_t toIndex) {
    auto work = [this, fromKey = transferKey(sender, from), fromIndex, toKey = transferKey(sender, to), toIndex] {
        const std::string source = folder_.partPath(fromKey, fromIndex);
        if (folder_.unflushed(fromKey, fromIndex) || !PosixFiles::examineEntry(source)) return;
        PosixFiles::moveOver(source, folder_.partPath(toKey, toIndex));
        folder_.markFresh(toKey, toIndex);
    };
    co_await onDisk(std::move(work));
}

asio::awaitable<Room> FileInboundStorage::roomFor(DeviceId, Offer offer) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    auto work = [this, offer = std::move(offer)] { return roomIn(folder_.path(), folder_.destination(), offer); };
    co_return co_await onDisk(std::move(work));
}

Room FileInboundStorage::roomIn(const std::string& partials, const std::string& destination, const Offer& offer) {
    std::uint64_t needed = 0;
    for (const auto& item : offer.items) {
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0));
        needed = size > MOST_BYTES - needed ? MOST_BYTES : needed + size;
    }
    // Text goes to the interface, never to the disk; only file items need the folders written.
    const bool files = std::any_of(offer.items.begin(), offer.items.end(),
                                   [](const OfferItem& item) { return item.kind == ItemKind::File; });
    try {
        PosixFiles::createDirectory(destination);
        if (files) {
            PosixFiles::createDirectory(partials);
            // A file's data goes into the partials folder and is then linked into the destination.
            for (const std::string* folder : {&partials, &destination}) {
                if (auto cause = StorageCauses::cannotWriteIn(*folder)) return Room::Unwritable{*cause};
            }
        }
        const std::uint64_t free = std::min(PosixFiles::freeSpace(destination), MOST_BYTES);
        if (free >= needed) return Room::Enough{};
        return Room::TooLittle{static_cast<std::int64_t>(needed), static_cast<std::int64_t>(free)};
    } catch (const PosixException& e) {
        return Room::Unwritable{StorageCauses::ofError(e.errorNumber())};
    }
}

// ---------------------------------------------------------------------------------------------

FileInboundStorage::Transfer::Transfer(FileInboundStorage& storage, DeviceId sender, Offer offer)
    : storage_(storage),
      sender_(std::move(sender)),
      offer_(std::move(offer)),
      key_(transferKey(sender_, offer_.transferId)),
      writes_(storage.io_, [this](std::span<const std::uint8_t> bytes) {
          auto write = [this, bytes] { descriptor_.writeAll(bytes); };
          asStorageWork(write);
      }) {}

FileInboundStorage::Transfer::~Transfer() = default;

const OfferItem& FileInboundStorage::Transfer::item(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= offer_.items.size()) {
        throw std::out_of_range("no item " + std::to_string(index) + " in the offer");
    }
    return offer_.items[static_cast<std::size_t>(index)];
}

std::string FileInboundStorage::Transfer::partPath(std::int32_t index) const {
    return storage_.folder_.partPath(key_, index);
}

asio::awaitable<void> FileInboundStorage::Transfer::finishOpen() {
    if (!descriptor_.isOpen()) co_return;
    co_await writes_.finish();
    auto work = [this] { closeOpen(); };
    co_await storage_.onDisk(std::move(work));
}

void FileInboundStorage::Transfer::closeOpen() {
    if (!descriptor_.isOpen()) return;
    PosixFiles::Descriptor open = std::move(descriptor_);
    // A failure is remembered by the folder: the item's store may come after a failure that the
    // next item's begin met, and must not find a closed file to place.
    flushPartial(openIndex_, open);
}

PosixFiles::Descriptor FileInboundStorage::Transfer::newPartial(std::int32_t index) {
    // Never truncated in place: the partial file may also be the user's placed file.
    PosixFiles::Descriptor d = PosixFiles::createReplacing(partPath(index));
    storage_.folder_.markFresh(key_, index);
    return d;
}

void FileInboundStorage::Transfer::flushPartial(std::int32_t index, PosixFiles::Descriptor& file) {
    try {
        storage_.flushFile(file);
    } catch (const PosixException&) {
        // After a failed write-back the kernel may take the pages for clean: the file reads back
        // bytes the disk never got, and a flush through a later descriptor reports nothing. So the
        // file is neither placed nor resumed from; the item starts again from nothing.
        dropUnflushed(index, file);
        throw;
    }
}

void FileInboundStorage::Transfer::dropUnflushed(std::int32_t index, PosixFiles::Descriptor& file) {
    // Known first, so that whatever fails below, nothing in this process takes the file.
    storage_.folder_.markUnflushed(key_, index);
    // Emptied before its name is removed, through the descriptor that holds it: where the name stays,
    // a process started later finds nothing to resume from.
    if (file.isOpen()) {
        try {
            storage_.emptyFile(file);
        } catch (const PosixException&) {
            // Only this process knows then; the deletion may still spare a later one.
        }
    }
    file.close();
    try {
        storage_.deleteFile(partPath(index));
    } catch (const PosixException&) {
        // The flush's failure is the one to tell; an emptied file left here is never resumed.
    }
}

void FileInboundStorage::Transfer::beginOnDisk(std::int32_t index, std::int64_t offset) {
    const std::string part = partPath(index);
    if (offset == 0) {
        descriptor_ = newPartial(index);
        return;
    }
    descriptor_ = PosixFiles::openForWriting(part);
    const FileFacts facts = descriptor_.facts();
    if (facts.links != 1) throw StorageException("the partial file " + part + " is also another file");
    if (facts.size != offset) {
        throw StorageException("offset " + std::to_string(offset) + " does not match the " +
                               std::to_string(facts.size) + " bytes held");
    }
    descriptor_.seek(facts.size);
}

bool FileInboundStorage::Transfer::keepInMemory(std::int32_t index, std::int64_t offset) {
    const OfferItem& offered = item(index);
    if (offered.kind != ItemKind::File || offset != 0 || offered.size > IN_MEMORY_ITEM ||
        inMemory_ + offered.size > IN_MEMORY_WINDOW) {
        return false;
    }
    inMemory_ += offered.size;
    return true;
}

asio::awaitable<void> FileInboundStorage::Transfer::begin(std::int32_t index, std::int64_t offset) {
    const OfferItem& offered = item(index);
    auto guard = co_await lock_.scopedLock();
    co_await writes_.finish();
    if (offered.kind == ItemKind::File && !keepInMemory(index, offset)) {
        auto work = [this, index, offset] {
            closeOpen();
            openIndex_ = index;
            beginOnDisk(index, offset);
        };
        co_await storage_.onDisk(std::move(work));
        co_return;
    }
    co_await finishOpen();
    openIndex_ = index;
    buffers_[index] = {};
}

asio::awaitable<void> FileInboundStorage::Transfer::append(std::span<const std::uint8_t> bytes) {
    auto guard = co_await lock_.scopedLock();
    co_await appendLocked(bytes);
}

asio::awaitable<void> FileInboundStorage::Transfer::appendBuffer(std::vector<std::uint8_t>& bytes) {
    auto guard = co_await lock_.scopedLock();
    if (descriptor_.isOpen()) {
        co_await writes_.writeBuffer(bytes);
        co_return;
    }
    co_await appendLocked(bytes);
}

asio::awaitable<void> FileInboundStorage::Transfer::appendLocked(std::span<const std::uint8_t> bytes) {
    if (descriptor_.isOpen()) {
        co_await writes_.write(bytes);
        co_return;
    }
    const auto buffer = buffers_.find(openIndex_);
    if (buffer == buffers_.end()) throw std::logic_error("append before begin");
    const OfferItem& offered = item(openIndex_);
    std::size_t arrived = bytes.size();
    for (const auto& chunk : buffer->second) arrived += chunk.size();
    if (offered.kind == ItemKind::File && static_cast<std::int64_t>(arrived) != offered.size) {
        // A file item that needs more than one record goes through its partial file, so what a
        // long item holds is on disk while it arrives.
        std::vector<std::uint8_t> start = joined(buffer->second);
        buffers_.erase(buffer);
        inMemory_ -= offered.size;
        auto work = [this, index = openIndex_, start = std::move(start), bytes] {
            descriptor_ = newPartial(index);
            descriptor_.writeAll(start);
            descriptor_.writeAll(bytes);
        };
        co_await storage_.onDisk(std::move(work));
        co_return;
    }
    buffer->second.emplace_back(bytes.begin(), bytes.end());
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> FileInboundStorage::Transfer::takeBuffered(
    std::int32_t index) {
    auto guard = co_await lock_.scopedLock();
    auto node = buffers_.extract(index);
    if (node.empty()) co_return std::nullopt;
    // Only the store that took them holds the bytes now, and stores run one at a time.
    if (item(index).kind == ItemKind::File) inMemory_ -= item(index).size;
    co_return joined(node.mapped());
}

asio::awaitable<std::vector<std::uint8_t>> FileInboundStorage::Transfer::payload(std::int32_t index) {
    std::optional<std::vector<std::uint8_t>> bytes = co_await takeBuffered(index);
    if (!bytes) throw std::logic_error("store before begin");
    co_return std::move(*bytes);
}

asio::awaitable<void> FileInboundStorage::Transfer::store(std::int32_t index) {
    const OfferItem& offered = item(index);
    switch (offered.kind) {
        case ItemKind::File: {
            std::optional<std::vector<std::uint8_t>> whole = co_await takeBuffered(index);
            if (whole) {
                auto work = [this, index, bytes = std::move(*whole)] { placeWhole(index, bytes); };
                co_await storage_.onDisk(std::move(work));
                break;
            }
            {
                auto guard = co_await lock_.scopedLock();
                if (openIndex_ == index) co_await finishOpen();
                if (storage_.folder_.unflushed(key_, index)) {
                    throw StorageException("the partial file of item " + std::to_string(index) +
                                           " could not be flushed");
                }
            }
            auto work = [this, index] { place(index); };
            co_await storage_.onDisk(std::move(work));
            break;
        }
        case ItemKind::Text: {
            std::vector<std::uint8_t> bytes = co_await payload(index);
            std::string text = core::protocol::text::Unicode::wellFormed(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            co_await storage_.delivery_.text(sender_, std::move(text));
            break;
        }
        case ItemKind::Notification: {
            std::vector<std::uint8_t> bytes = co_await payload(index);
            auto parsed = core::protocol::message::NotificationPayload::parse(bytes);
            auto* valid =
                std::get_if<core::protocol::message::Valid<core::protocol::message::NotificationPayload>>(&parsed);
            if (valid == nullptr) throw core::admission::InvalidContentException::notANotification();
            core::protocol::message::NotificationPayload cleaned = valid->value.cleaned();
            co_await storage_.delivery_.notification(sender_, std::move(cleaned));
            break;
        }
    }
}

asio::awaitable<void> FileInboundStorage::Transfer::storeAll(std::vector<std::int32_t> indexes) {
    // A run of whole items in memory is placed before the item after it, so items still reach
    // the destination and the user in their order.
    std::vector<WholeItem> whole;
    const auto placeRun = [this, &whole]() -> asio::awaitable<void> {
        if (whole.empty()) co_return;
        auto work = [this, items = std::exchange(whole, {})] { placeTogether(items); };
        co_await storage_.onDisk(std::move(work));
    };
    for (const std::int32_t index : indexes) {
        const bool file =
            index >= 0 && static_cast<std::size_t>(index) < offer_.items.size() && item(index).kind == ItemKind::File;
        if (file) {
            std::optional<std::vector<std::uint8_t>> bytes = co_await takeBuffered(index);
            if (bytes) {
                whole.push_back(WholeItem{index, std::move(*bytes)});
                continue;
            }
        }
        co_await placeRun();
        co_await store(index);
    }
    co_await placeRun();
}

void FileInboundStorage::Transfer::place(std::int32_t index) {
    const OfferItem& offered = item(index);
    const std::string part = partPath(index);

    const auto found = PosixFiles::examineEntry(part);
    if (!found) {
        // Only an empty item may have had no data at all; anything else would be reported as
        // received while its bytes are gone.
        if (offered.size != 0) throw StorageException(std::string("partial file missing"));
        PosixFiles::createNew(part).close();
    } else if (!found->isFile) {
        throw StorageException(std::string("partial file missing"));
    }

    PosixFiles::Descriptor d = PosixFiles::openForWriting(part);
    const FileFacts facts = d.facts();
    if (facts.size != offered.size) {
        throw StorageException("the partial file holds " + std::to_string(facts.size) + " bytes, not the offered " +
                               std::to_string(offered.size));
    }
    if (facts.links != 1) throw StorageException("the partial file " + part + " is also another file");
    if (offered.modifiedAt) d.setModifiedAt(*offered.modifiedAt);
    d.close();
    settle({placeChecked(index, facts)});
}

PosixFiles::Descriptor FileInboundStorage::Transfer::writeWhole(std::int32_t index,
                                                                std::span<const std::uint8_t> bytes) {
    const OfferItem& offered = item(index);
    if (static_cast<std::int64_t>(bytes.size()) != offered.size) {
        throw StorageException("the item holds " + std::to_string(bytes.size()) + " bytes, not the offered " +
                               std::to_string(offered.size));
    }
    PosixFiles::Descriptor d = newPartial(index);
    d.writeAll(bytes);
    if (offered.modifiedAt) d.setModifiedAt(*offered.modifiedAt);
    return d;
}

void FileInboundStorage::Transfer::placeWhole(std::int32_t index, std::span<const std::uint8_t> bytes) {
    PosixFiles::Descriptor d = writeWhole(index, bytes);
    flushPartial(index, d);
    const FileFacts facts = d.facts();
    d.close();
    settle({placeChecked(index, facts)});
}

void FileInboundStorage::Transfer::placeTogether(const std::vector<WholeItem>& items) {
    // Opened before the first write: a write-back error of any item's data is reported to this
    // descriptor's flush even when another flush of the file system has seen it first.
    PosixFiles::Descriptor fileSystem = storage_.openFileSystem(storage_.folder_.path());
    const bool flushEach = !storage_.flushesFileSystem(fileSystem);
    std::vector<FileFacts> staged;
    staged.reserve(items.size());
    std::exception_ptr failure;
    for (const auto& whole : items) {
        try {
            staged.push_back(stage(whole, flushEach));
        } catch (...) {
            // Nothing is cancelled on the file thread; the failure waits for the items before it
            // to be placed, as stores one by one would have, and the ones after it are not stored.
            failure = std::current_exception();
            break;
        }
    }
    if (staged.empty()) {
        if (failure) std::rethrow_exception(failure);
        return;
    }
    // The one wait for the disk: each partial file and its placing record last before the link
    // that makes the file visible, so a crash leaves each item where a store of its own could.
    // A failed flush links nothing.
    if (!flushEach) {
        try {
            storage_.flushFileSystem(fileSystem);
        } catch (const PosixException&) {
            // As after a failed flush of one file: none of the group's files is placed or resumed,
            // whichever of them cannot be deleted.
            for (std::size_t i = 0; i < staged.size(); ++i) {
                const std::int32_t index = items[i].index;
                try {
                    storage_.deleteFile(storage_.folder_.placingPath(key_, index));
                } catch (const PosixException&) {
                    // Left naming a target that was never made: the next look drops it.
                }
                PosixFiles::Descriptor part;
                try {
                    part = PosixFiles::openExisting(partPath(index));
                } catch (const PosixException&) {
                    // Gone, or it cannot be emptied: the folder still knows it as unflushed.
                }
                dropUnflushed(index, part);
            }
            throw;
        }
    }
    std::vector<Linked> linked;
    linked.reserve(staged.size());
    try {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            linked.push_back(placeStaged(items[i].index, staged[i]));
        }
    } catch (...) {
        // An earlier item than a failed staging: its failure is the one stores one by one give.
        failure = std::current_exception();
    }
    settle(linked);
    if (failure) std::rethrow_exception(failure);
}

FileFacts FileInboundStorage::Transfer::stage(const WholeItem& whole, bool flushEach) {
    PosixFiles::Descriptor d = writeWhole(whole.index, whole.bytes);
    if (flushEach) flushPartial(whole.index, d);
    const FileFacts facts = d.facts();
    d.close();
    if (flushEach) {
        // A durable record flushes the folder, which makes the partial file's name last too.
        storage_.folder_.writePlacing(key_, whole.index, facts, candidate(whole.index, 0));
    } else {
        storage_.folder_.stagePlacing(key_, whole.index, facts, candidate(whole.index, 0));
    }
    return facts;
}

FileInboundStorage::Transfer::Linked FileInboundStorage::Transfer::placeStaged(std::int32_t index,
                                                                               const FileFacts& facts) {
    std::string target = candidate(index, 0);
    if (const auto how = moveOrLink(partPath(index), target)) return Linked{index, std::move(target), *how};
    return placeChecked(index, facts, 1);
}

void FileInboundStorage::Transfer::keepPartial(std::int32_t index, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    PosixFiles::Descriptor d = newPartial(index);
    d.writeAll(bytes);
    flushPartial(index, d);
}

FileInboundStorage::Transfer::Linked FileInboundStorage::Transfer::placeChecked(std::int32_t index,
                                                                                const FileFacts& facts,
                                                                                std::int32_t firstNumber) {
    const std::string part = partPath(index);
    for (std::int32_t n = firstNumber; n <= MAX_NUMBER; ++n) {
        std::string target = candidate(index, n);
        storage_.folder_.writePlacing(key_, index, facts, target);
        if (const auto how = moveOrLink(part, target)) return Linked{index, std::move(target), *how};
    }
    const std::string name = FileNames::displayName(item(index).name.value_or(std::string()));
    throw StorageException("every name up to \"" + FileNames::numbered(name, MAX_NUMBER) + "\" is taken");
}

std::string FileInboundStorage::Transfer::candidate(std::int32_t index, std::int32_t number) const {
    const std::string name = FileNames::displayName(item(index).name.value_or(std::string()));
    return storage_.folder_.destination() + "/" + (number == 0 ? name : FileNames::numbered(name, number));
}

std::optional<FileInboundStorage::Transfer::Placement> FileInboundStorage::Transfer::moveOrLink(
    const std::string& part, const std::string& target) const {
    bool placed = false;
    try {
        placed = storage_.moveNew(part, target);
    } catch (const PosixException&) {
        // No exclusive renames here: a second name, and the partial file's own dropped with its mark.
        if (!storage_.linkNew(part, target)) return std::nullopt;
        return Placement::Linked;
    }
    if (!placed) return std::nullopt;
    return Placement::Moved;
}

void FileInboundStorage::Transfer::settle(const std::vector<Linked>& linked) {
    if (linked.empty()) return;
    // The names before the marks that say they were made: a mark that lasted without its name would
    // have the next connection skip a file the destination lost. The marks need no flush of their
    // own: where one is lost, its placing record, which lasts, and the name it finds there tell the
    // next connection the same, and a transfer recorded as ended has its leftovers deleted.
    storage_.flushDirectory(storage_.folder_.destination());
    for (const Linked& item : linked) {
        if (item.how == Placement::Moved) {
            storage_.folder_.markMoved(key_, item.index);
        } else {
            storage_.folder_.markDone(key_, item.index);
        }
    }
    for (const Linked& item : linked) storage_.onStored_(StoredFile{sender_, offer_.transferId, item.target});
}

asio::awaitable<std::vector<HeldItem>> FileInboundStorage::Transfer::held() {
    auto work = [this] {
        const PartialsRecovery recovery(storage_.folder_, storage_.crypto_);
        return recovery.held(key_, offer_, [this](const std::string& target) {
            storage_.onStored_(StoredFile{sender_, offer_.transferId, target});
        });
    };
    co_return co_await storage_.onDisk(std::move(work));
}

asio::awaitable<void> FileInboundStorage::Transfer::end(core::admission::InboundOutcome outcome) {
    const bool resumable = std::holds_alternative<core::admission::InboundOutcome::ConnectionLost>(outcome);
    std::exception_ptr failure;
    {
        auto guard = co_await lock_.scopedLock();
        // Whatever reached the partial file stays: a write that failed only shortens what is held.
        co_await writes_.close();
        // File items still in memory are held on disk like any other, so the next connection
        // resumes them instead of starting them over.
        std::map<std::int32_t, std::vector<std::uint8_t>> kept;
        for (const auto& [index, chunks] : buffers_) {
            if (resumable && item(index).kind == ItemKind::File) kept.emplace(index, joined(chunks));
        }
        buffers_.clear();
        inMemory_ = 0;
        if (descriptor_.isOpen() || !kept.empty()) {
            auto work = [this, kept = std::move(kept)] {
                // Each item is kept or dropped on its own: a failed flush loses only its file.
                std::exception_ptr first;
                const auto keep = [&first](const auto& step) {
                    try {
                        step();
                    } catch (...) {
                        if (!first) first = std::current_exception();
                    }
                };
                keep([this] { closeOpen(); });
                for (const auto& entry : kept) keep([this, &entry] { keepPartial(entry.first, entry.second); });
                if (first) std::rethrow_exception(first);
            };
            try {
                co_await storage_.onDisk(std::move(work));
            } catch (...) {
                core::async::rethrowIfCancellation();
                failure = std::current_exception();
            }
        }
    }
    if (!resumable) {
        auto work = [this] { storage_.folder_.deleteTransfer(key_); };
        co_await storage_.onDisk(std::move(work));
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace twn::shared::files
