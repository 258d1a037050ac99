#pragma once
// The inbound storage of a receiving process. A file item is written to a partial file in a
// folder of its own while its data arrives and, once whole, placed into the destination folder
// under a free name (never replacing a file); text and notifications go to `Delivery`. What an
// interrupted transfer needs stays on disk: the partial bytes, a marker per placed item, and a
// record of a placement under way (see `PartialsFolder`), so the next connection learns what is
// held.

#include "core/admission/InboundStorage.hpp"
#include "core/async/AsyncMutex.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/files/PartialWrites.hpp"
#include "shared/files/PartialsFolder.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/files/StoredFile.hpp"
#include "shared/transfer/Delivery.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>

namespace twn::shared::files {

class FileInboundStorage : public core::admission::InboundStorage {
public:
    class Transfer;

    /// The partials folder inside the destination when none is given.
    static constexpr std::string_view PARTIALS_FOLDER = ".tarnwick-partial";
    /// Numbered names tried after the plain one: " (1)" to " (999)".
    static constexpr std::int32_t MAX_NUMBER = 999;
    /// A file item up to this size, received from its start in one record, is kept in memory
    /// until its store writes and places it in one go on the file thread: its records never wait
    /// for the disk.
    static constexpr std::int64_t IN_MEMORY_ITEM = 256 * 1024;
    /// The most bytes one transfer keeps in memory for such items; past it they go through their
    /// partial files as larger items do.
    static constexpr std::int64_t IN_MEMORY_WINDOW = 4 * 1024 * 1024;

    using OnStored = std::function<void(const StoredFile&)>;

    /// Touches no disk. `partials` must be a folder of its own: the same path as `destination`
    /// throws std::invalid_argument. `crypto`, `delivery` and `io` must outlive the storage, and
    /// the storage every transfer it opens. `onStored` runs on an `io` thread.
    FileInboundStorage(std::string partials, std::string destination, const core::crypto::CryptoProvider& crypto,
                       transfer::Delivery& delivery, asio::thread_pool& io, OnStored onStored);
    /// The same with the partials folder `PARTIALS_FOLDER` inside `destination`.
    FileInboundStorage(std::string destination, const core::crypto::CryptoProvider& crypto,
                       transfer::Delivery& delivery, asio::thread_pool& io, OnStored onStored);
    ~FileInboundStorage() override;

    asio::awaitable<void> deleteOrphans(std::set<core::admission::InboundTransferKey> inProgress) override;
    asio::awaitable<void> discard(core::protocol::DeviceId sender,
                                  core::protocol::message::TransferId transferId) override;
    /// Free space for the offer, and for one with file items also a destination and partials folder
    /// this process may write in; a folder it cannot make or measure is Unwritable.
    asio::awaitable<core::admission::Room> roomFor(core::protocol::DeviceId sender,
                                                   core::protocol::message::Offer offer) override;
    /// What `roomFor` answers for these folders, worked out on the calling thread: file work.
    [[nodiscard]] static core::admission::Room roomIn(const std::string& partials, const std::string& destination,
                                                      const core::protocol::message::Offer& offer);
    asio::awaitable<void> movePartial(core::protocol::DeviceId sender, core::protocol::message::TransferId from,
                                      std::int32_t fromIndex, core::protocol::message::TransferId to,
                                      std::int32_t toIndex) override;
    asio::awaitable<std::shared_ptr<core::admission::InboundTransfer>> open(core::protocol::DeviceId sender,
                                                                            core::protocol::message::Offer offer,
                                                                            bool resume) override;
    asio::awaitable<std::map<std::int32_t, std::int64_t>> partials(
        core::protocol::DeviceId sender, core::protocol::message::TransferId transferId) override;

    [[nodiscard]] const std::string& partialsFolder() const { return folder_.path(); }
    [[nodiscard]] const std::string& destination() const { return folder_.destination(); }

    /// sender + "-" + transfer id + "-": the start of every file name of the transfer.
    [[nodiscard]] static std::string transferKey(const core::protocol::DeviceId& sender,
                                                 const core::protocol::message::TransferId& transferId);

protected:
    /// Moves `existing` to `newPath` when nothing is there (false when the name is taken); fails on
    /// a file system without exclusive renames. A seam for tests of such file systems and of a
    /// process that stops at a placement.
    [[nodiscard]] virtual bool moveNew(const std::string& existing, const std::string& newPath) const;
    /// Makes `newPath` a second name of `existing` (false when the name is taken), where `moveNew`
    /// cannot. A seam as `moveNew` is.
    [[nodiscard]] virtual bool linkNew(const std::string& existing, const std::string& newPath) const;
    // The flushes every placement waits for, seams for tests of failing and untrustworthy disks.
    /// The folder `path` opened before a group's first write, so that its file system's flush
    /// reports a write-back error of any of the group's data.
    [[nodiscard]] virtual PosixFiles::Descriptor openFileSystem(const std::string& path) const;
    /// Whether `flushFileSystem` of `open` makes durable, and reports the errors of, what was written
    /// since it was opened; where it does not, each file is flushed.
    [[nodiscard]] virtual bool flushesFileSystem(const PosixFiles::Descriptor& open) const;
    virtual void flushFileSystem(PosixFiles::Descriptor& open) const;
    virtual void flushFile(PosixFiles::Descriptor& file) const;
    virtual void flushDirectory(const std::string& path) const;
    // How a partial file whose flush failed is dropped, seams for tests of a disk that refuses that
    // too.
    /// Truncates the open file to nothing.
    virtual void emptyFile(PosixFiles::Descriptor& file) const;
    virtual void deleteFile(const std::string& path) const;

private:
    friend class Transfer;

    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> onDisk(F fn);

    PartialsFolder folder_;
    const core::crypto::CryptoProvider& crypto_;
    transfer::Delivery& delivery_;
    asio::thread_pool& io_;
    OnStored onStored_;
};

/// The storage of one admitted transfer.
class FileInboundStorage::Transfer final : public core::admission::InboundTransfer {
public:
    Transfer(FileInboundStorage& storage, core::protocol::DeviceId sender, core::protocol::message::Offer offer);
    ~Transfer() override;

    asio::awaitable<void> append(std::span<const std::uint8_t> bytes) override;
    /// Bytes for the partial file are written from `bytes` itself; an item kept in memory copies them.
    asio::awaitable<void> appendBuffer(std::vector<std::uint8_t>& bytes) override;
    asio::awaitable<void> begin(std::int32_t index, std::int64_t offset) override;
    asio::awaitable<void> end(core::admission::InboundOutcome outcome) override;
    asio::awaitable<std::vector<core::protocol::message::HeldItem>> held() override;
    asio::awaitable<void> store(std::int32_t index) override;
    /// Places the file items kept in memory among `indexes` together (one flush to disk for all of
    /// them); the others are stored one at a time, every item in its order.
    asio::awaitable<void> storeAll(std::vector<std::int32_t> indexes) override;

private:
    /// A file item kept in memory, its bytes taken by its store.
    struct WholeItem {
        std::int32_t index = -1;
        std::vector<std::uint8_t> bytes;
    };

    [[nodiscard]] const core::protocol::message::OfferItem& item(std::int32_t index) const;
    /// `append` under lock_.
    asio::awaitable<void> appendLocked(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::string partPath(std::int32_t index) const;
    /// Flushes and closes the open partial file; where the flush fails, the file is deleted and its
    /// item never placed.
    void closeOpen();
    /// A new empty partial file of item `index`, open for writing, in place of whatever had its name
    /// (never truncated: it may also be the user's placed file); what was known of the old one is
    /// dropped.
    [[nodiscard]] PosixFiles::Descriptor newPartial(std::int32_t index);
    /// Flushes the partial file of item `index` through `file`, its own descriptor; where that
    /// fails, drops the file (`dropUnflushed`) and throws the flush's failure.
    void flushPartial(std::int32_t index, PosixFiles::Descriptor& file);
    /// Drops the partial file of item `index`, whose flush failed, so that no store, no later
    /// connection and no later process takes what it holds: known as unflushed to this process,
    /// emptied through `file` (its descriptor, open or not), closed and deleted. Failures of the
    /// last steps are passed over: each step left out still leaves the others.
    void dropUnflushed(std::int32_t index, PosixFiles::Descriptor& file);
    void beginOnDisk(std::int32_t index, std::int64_t offset);
    /// Whether item `index`, begun at `offset`, starts in memory; reserves its room when it does.
    [[nodiscard]] bool keepInMemory(std::int32_t index, std::int64_t offset);
    /// How a partial file took its name in the destination: moved there, or given a second name
    /// where the file system cannot move it exclusively (the partial file is then still there).
    enum class Placement { Moved, Linked };
    /// An item placed into the destination, not yet reported.
    struct Linked {
        std::int32_t index = -1;
        std::string target;
        Placement how = Placement::Moved;
    };

    void place(std::int32_t index);
    /// Writes the whole item from memory as its partial file and places it.
    void placeWhole(std::int32_t index, std::span<const std::uint8_t> bytes);
    /// The partial file of an item from memory, written whole and left open, not flushed.
    [[nodiscard]] PosixFiles::Descriptor writeWhole(std::int32_t index, std::span<const std::uint8_t> bytes);
    /// Places items from memory as `placeWhole` does each, with one flush of the file system for
    /// all their partial files and placing records, made before any of them is linked, where that
    /// flush can be trusted; elsewhere each file is flushed.
    void placeTogether(const std::vector<WholeItem>& items);
    /// Writes the item's partial file and its placing record for its plain name, flushed only when
    /// `flushEach`.
    [[nodiscard]] FileFacts stage(const WholeItem& whole, bool flushEach);
    /// Places a staged item, made durable, under its plain name; a taken one goes the way of
    /// `placeChecked` through the numbered names.
    [[nodiscard]] Linked placeStaged(std::int32_t index, const FileFacts& facts);
    /// Writes the received start of an item kept in memory as its partial file.
    void keepPartial(std::int32_t index, std::span<const std::uint8_t> bytes);
    /// Moves or links the checked partial file `facts` into the destination under a free name,
    /// trying the plain name (0) and numbered ones from `firstNumber` on: the name it took.
    [[nodiscard]] Linked placeChecked(std::int32_t index, const FileFacts& facts, std::int32_t firstNumber = 0);
    /// The destination path of item `index` under its plain name (0) or numbered `number`.
    [[nodiscard]] std::string candidate(std::int32_t index, std::int32_t number) const;
    /// The partial file moved to `target`, or given it as a second name where it cannot be moved
    /// exclusively; none when the name is taken. A move leaves one name to remove instead of two.
    [[nodiscard]] std::optional<Placement> moveOrLink(const std::string& part, const std::string& target) const;
    /// Makes the names of `linked` durable, then marks the items placed and reports them: nothing is
    /// reported stored that a power cut could take back.
    void settle(const std::vector<Linked>& linked);
    asio::awaitable<std::vector<std::uint8_t>> payload(std::int32_t index);
    /// The bytes of an item kept in memory, taken out; none for an item on disk.
    asio::awaitable<std::optional<std::vector<std::uint8_t>>> takeBuffered(std::int32_t index);
    /// Closes the open partial file once every write to it has ended; under `lock_`.
    asio::awaitable<void> finishOpen();

    FileInboundStorage& storage_;
    core::protocol::DeviceId sender_;
    core::protocol::message::Offer offer_;
    std::string key_;
    core::async::AsyncMutex lock_;
    PosixFiles::Descriptor descriptor_;
    /// The data of the item on disk, written behind the channel into `descriptor_`, which changes
    /// only once they have ended.
    PartialWrites writes_;
    /// Text, notifications and the file items kept in memory, by item.
    std::map<std::int32_t, std::vector<std::vector<std::uint8_t>>> buffers_;
    std::int32_t openIndex_ = -1;
    /// Offered bytes of the file items in memory whose store has not finished; touched only under `lock_`.
    std::int64_t inMemory_ = 0;
};

}  // namespace twn::shared::files
