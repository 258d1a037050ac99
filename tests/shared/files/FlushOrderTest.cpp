// What a power cut may take back is what was not flushed. The storage's flushes and links are
// recorded in order, over a disk that fails or cannot be trusted in the ways a real one does, and
// the order is checked: every link follows a flush that covers the item's data, the names are
// flushed before an item is reported, and a failed flush places nothing.

#include "core/admission/StorageException.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/files/StorageFixture.hpp"

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>

namespace twn::shared::files::testing {
namespace {

using core::admission::InboundOutcome;
using core::admission::StorageException;
using core::protocol::message::HeldPartial;

struct Op {
    enum class Kind { OpenFileSystem, FlushFileSystem, FlushFile, FlushDirectory, Link, Stored };
    Kind kind;
    /// The file or folder flushed, the new name linked, or the path reported.
    std::string path;
    /// Of a link: the partial file linked.
    std::string source;
    /// The names in the partials folder when the file system was opened, or in the folder flushed.
    std::set<std::string> names;
    /// Of a flush of the file system: the descriptor's number, to find when it was opened.
    int fd = -1;
    /// Of an opening of the file system: the size of each file in the partials folder, the data
    /// written before it (an emptied file under a name that a new one takes has none).
    std::map<std::string, std::int64_t> sizes = {};
};

/// How the disk under the storage behaves.
struct Disk {
    /// The error every flush of the file system fails with; 0 for none.
    int flushError = 0;
    /// A flush of the file system returns 0 and flushes nothing (FUSE, overlays, old kernels).
    bool untrusted = false;
    /// The partial files whose write-back fails. A flush of the file system that another caller ran
    /// first has collected the error: it reaches only descriptors opened before the file was
    /// written, and every flush of the file's own descriptor.
    std::set<std::string> failedWriteBack;
    /// The files that cannot be deleted.
    std::set<std::string> undeletable;
    /// No file can be emptied.
    bool emptyFails = false;
};

std::string nameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::set<std::string> namesIn(const std::string& folder) {
    const auto names = PosixFiles::listDirectory(folder);
    return {names.begin(), names.end()};
}

std::map<std::string, std::int64_t> sizesIn(const std::string& folder) {
    std::map<std::string, std::int64_t> sizes;
    for (const auto& name : PosixFiles::listDirectory(folder)) {
        if (const auto facts = PosixFiles::examineEntry(folder + "/" + name)) sizes[name] = facts->size;
    }
    return sizes;
}

class RecordingStorage final : public FileInboundStorage {
public:
    /// `disk` may change between connections; it must outlive the storage.
    RecordingStorage(std::vector<Op>& log, const Disk& disk, std::string partials, std::string destination,
                     const core::crypto::CryptoProvider& crypto, transfer::Delivery& delivery, asio::thread_pool& io)
        : FileInboundStorage(partials, std::move(destination), crypto, delivery, io,
                             [&log](const StoredFile& file) {
                                 log.push_back(Op{Op::Kind::Stored, file.path, {}, {}});
                             }),
          log_(log),
          disk_(disk),
          partials_(std::move(partials)) {}

protected:
    bool moveNew(const std::string& existing, const std::string& newPath) const override {
        log_.push_back(Op{Op::Kind::Link, newPath, existing, {}});
        return FileInboundStorage::moveNew(existing, newPath);
    }
    bool linkNew(const std::string& existing, const std::string& newPath) const override {
        log_.push_back(Op{Op::Kind::Link, newPath, existing, {}});
        return FileInboundStorage::linkNew(existing, newPath);
    }
    PosixFiles::Descriptor openFileSystem(const std::string& path) const override {
        PosixFiles::Descriptor open = FileInboundStorage::openFileSystem(path);
        log_.push_back(Op{Op::Kind::OpenFileSystem, path, {}, namesIn(partials_), open.fd(), sizesIn(partials_)});
        return open;
    }
    bool flushesFileSystem(const PosixFiles::Descriptor&) const override { return !disk_.untrusted; }
    void flushFileSystem(PosixFiles::Descriptor& open) const override {
        if (disk_.flushError != 0) throw PosixException("cannot flush the file system", disk_.flushError);
        for (const auto& failed : disk_.failedWriteBack) {
            if (!openedWith(open.fd()).contains(failed) && PosixFiles::examineEntry(partials_ + "/" + failed)) {
                throw PosixException("cannot flush the file system", EIO);
            }
        }
        log_.push_back(Op{Op::Kind::FlushFileSystem, open.path(), {}, {}, open.fd()});
    }
    void flushFile(PosixFiles::Descriptor& file) const override {
        if (disk_.failedWriteBack.contains(nameOf(file.path()))) {
            throw PosixException("cannot flush " + file.path(), EIO);
        }
        log_.push_back(Op{Op::Kind::FlushFile, file.path(), {}, {}});
    }
    void flushDirectory(const std::string& path) const override {
        log_.push_back(Op{Op::Kind::FlushDirectory, path, {}, namesIn(path)});
    }
    void emptyFile(PosixFiles::Descriptor& file) const override {
        if (disk_.emptyFails) throw PosixException("cannot empty " + file.path(), EIO);
        FileInboundStorage::emptyFile(file);
    }
    void deleteFile(const std::string& path) const override {
        if (disk_.undeletable.contains(nameOf(path))) throw PosixException("cannot delete " + path, EIO);
        FileInboundStorage::deleteFile(path);
    }

private:
    /// The partials folder's names when the descriptor `fd` was last opened.
    [[nodiscard]] std::set<std::string> openedWith(int fd) const {
        for (auto op = log_.rbegin(); op != log_.rend(); ++op) {
            if (op->kind == Op::Kind::OpenFileSystem && op->fd == fd) return op->names;
        }
        ADD_FAILURE() << "flushed a file system that was never opened";
        return {};
    }

    std::vector<Op>& log_;
    const Disk& disk_;
    std::string partials_;
};

class FlushOrderTest : public StorageFixture {
public:
    /// Whether a successful flush before `link` makes the data of the partial file it links last.
    [[nodiscard]] bool covered(const Disk& disk, std::size_t link) const {
        const std::string part = nameOf(log[link].source);
        for (std::size_t i = 0; i < link; ++i) {
            const Op& op = log[i];
            if (op.kind == Op::Kind::FlushFile && nameOf(op.path) == part) return true;
            if (op.kind == Op::Kind::FlushFileSystem && !disk.untrusted) {
                const auto sizes = openedBefore(op.fd, i);
                const auto found = sizes.find(part);
                if (found == sizes.end() || found->second == 0) return true;
            }
        }
        return false;
    }

    /// Whether, between the link of `target` and its report at `stored`, its name was flushed in the
    /// destination.
    [[nodiscard]] bool settledBefore(std::size_t stored) const {
        const std::string& target = log[stored].path;
        std::optional<std::size_t> link;
        for (std::size_t i = 0; i < stored; ++i) {
            if (log[i].kind == Op::Kind::Link && log[i].path == target) link = i;
        }
        if (!link) return false;
        for (std::size_t i = *link + 1; i < stored; ++i) {
            const Op& op = log[i];
            if (op.kind == Op::Kind::FlushDirectory && op.path == destination && op.names.contains(nameOf(target))) {
                return true;
            }
        }
        return false;
    }

    std::vector<Op> log;
    /// The disk under the storage now.
    Disk disk;

private:
    [[nodiscard]] std::map<std::string, std::int64_t> openedBefore(int fd, std::size_t at) const {
        for (std::size_t i = at; i-- > 0;) {
            if (log[i].kind == Op::Kind::OpenFileSystem && log[i].fd == fd) return log[i].sizes;
        }
        return {};
    }
};

TEST_F(FlushOrderTest, EveryLinkFollowsAFlushOfItsDataAndEveryReportFollowsTheFlushOfItsName) {
    struct Case {
        const char* name;
        Disk disk;
        /// The item whose partial file cannot be written while it is staged; none: -1.
        std::int32_t stagingFailsAt;
        /// The connection is lost once the items up to this one have arrived, before any is stored
        /// (none: -1); the next one, over a disk whose error has been reported, resumes what is held
        /// and stores every item.
        std::int32_t lostAfter;
        /// The next connection comes to a process started afresh, not to this one.
        bool restart;
        /// The items the next connection is offered to resume from their partial files.
        std::set<std::int32_t> resumed;
        /// The items placed and reported, in order; the rest are not stored.
        std::vector<std::int32_t> placed;
        /// A call to the storage fails.
        bool fails;
    };
    const std::string itemKey = FileInboundStorage::transferKey(SENDER, TRANSFER);
    const std::string part0 = itemKey + "0.part";
    const std::string part2 = itemKey + "2.part";
    const Case cases[] = {
        {"the flush succeeds", {}, -1, -1, false, {}, {0, 1, 2, 3, 4}, false},
        {"the flush fails with EIO", {EIO, false, {}, {}, false}, -1, -1, false, {}, {}, true},
        {"the flush fails with ENOSPC", {ENOSPC, false, {}, {}, false}, -1, -1, false, {}, {}, true},
        {"the flush fails, and a partial file of the group cannot be deleted",
         {EIO, false, {}, {part0}, false},
         -1,
         -1,
         false,
         {},
         {},
         true},
        {"staging fails at the second item", {}, 1, -1, false, {}, {0}, true},
        {"staging fails after a larger item", {}, 3, -1, false, {}, {0, 1, 2}, true},
        {"a write-back error another flush collected first",
         {0, false, {itemKey + "1.part"}, {}, false},
         -1,
         -1,
         false,
         {},
         {},
         true},
        {"a write-back error of a later group",
         {0, false, {itemKey + "4.part"}, {}, false},
         -1,
         -1,
         false,
         {},
         {0, 1, 2},
         true},
        {"a file system whose flush flushes nothing",
         {0, true, {}, {}, false},
         -1,
         -1,
         false,
         {},
         {0, 1, 2, 3, 4},
         false},
        {"a file system whose flush flushes nothing, and a write-back error",
         {0, true, {part0}, {}, false},
         -1,
         -1,
         false,
         {},
         {},
         true},
        {"the flush of a partial file fails as the next item begins",
         {0, false, {part2}, {}, false},
         -1,
         -1,
         false,
         {},
         {0, 1},
         true},
        {"the flush of a partial file fails as the next item begins, and it cannot be deleted",
         {0, false, {part2}, {part2}, false},
         -1,
         -1,
         false,
         {},
         {0, 1},
         true},
        {"the flush of a partial file fails as the connection ends, and the next connection resumes",
         {0, false, {part2}, {}, false},
         -1,
         2,
         false,
         {0, 1},
         {0, 1, 2, 3, 4},
         true},
        {"the flush of a partial file fails as the connection ends, and it cannot be deleted",
         {0, false, {part2}, {part2}, false},
         -1,
         2,
         false,
         {0, 1},
         {0, 1, 2, 3, 4},
         true},
        {"the flush of a partial file fails as the connection ends, and it can be neither emptied nor deleted",
         {0, false, {part2}, {part2}, true},
         -1,
         2,
         false,
         {0, 1},
         {0, 1, 2, 3, 4},
         true},
        {"the flush of a partial file fails as the connection ends, it cannot be deleted, and the process restarts",
         {0, false, {part2}, {part2}, false},
         -1,
         2,
         true,
         {0, 1},
         {0, 1, 2, 3, 4},
         true},
        {"the flushes of two partial files fail as the connection ends, and neither can be deleted",
         {0, false, {part0, part2}, {part0, part2}, false},
         -1,
         2,
         false,
         {1},
         {0, 1, 2, 3, 4},
         true},
    };
    const std::vector<std::vector<std::string>> contents = {{"zero"}, {"one"}, {"tw", "o"}, {"three"}, {"four"}};
    const std::string names[] = {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
    const Offer offer{TRANSFER,
                      {fileItem(names[0], 4), fileItem(names[1], 3), fileItem(names[2], 3), fileItem(names[3], 5),
                       fileItem(names[4], 4)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        disk = c.disk;
        storage = std::make_unique<RecordingStorage>(log, disk, partials, destination, crypto, delivery, pool);
        auto transfer = open(offer);
        // The records of an item from `offset` on, which is where one of them starts. The third item
        // comes in two records, so it goes through its partial file and is placed on its own between
        // two groups.
        const auto arrive = [&](std::int32_t index, std::int64_t offset) {
            loop.run(transfer->begin(index, offset));
            std::string whole;
            for (const auto& record : contents[static_cast<std::size_t>(index)]) {
                const auto bytes = bytesOf(record);
                if (static_cast<std::int64_t>(whole.size()) >= offset) loop.run(transfer->append(bytes));
                whole += record;
            }
        };
        bool failed = false;
        std::string failure;
        const auto failing = [&](const auto& step) {
            try {
                step();
            } catch (const StorageException& e) {
                if (!failed) failure = e.what();
                failed = true;
            }
        };
        std::vector<std::int32_t> arrived;
        const std::int32_t sent = c.lostAfter >= 0 ? c.lostAfter + 1 : 5;
        failing([&] {
            for (std::int32_t i = 0; i < sent; ++i) {
                arrive(i, 0);
                arrived.push_back(i);
            }
        });
        if (c.stagingFailsAt >= 0) std::filesystem::create_directory(part(c.stagingFailsAt));

        if (c.lostAfter >= 0) {
            failing([&] { loop.run(transfer->end(InboundOutcome::ConnectionLost{})); });
        } else {
            failing([&] { loop.run(transfer->storeAll(arrived)); });
        }
        EXPECT_EQ(failed, c.fails);
        // What failed is the flush, whatever failed after it.
        if (c.disk.flushError != 0 || !c.disk.failedWriteBack.empty()) {
            EXPECT_THAT(failure, ::testing::StartsWith("cannot flush")) << failure;
        }
        // Neither this connection nor a later one takes bytes whose write-back failed: the file is
        // gone, or, where it cannot be deleted, emptied for a later process.
        for (const auto& name : c.disk.failedWriteBack) {
            if (!c.disk.undeletable.contains(name)) {
                EXPECT_FALSE(PosixFiles::examineEntry(partials + "/" + name)) << name;
            }
        }
        for (const auto& name : c.disk.undeletable) {
            const auto left = PosixFiles::examineEntry(partials + "/" + name);
            EXPECT_TRUE(left) << name;
            if (left && !c.disk.emptyFails) {
                EXPECT_EQ(left->size, 0) << name;
            }
        }
        // Nor is a placement recorded that was never made.
        for (const auto& name : namesIn(partials)) EXPECT_FALSE(name.ends_with(".placing")) << name;

        if (c.lostAfter >= 0) {
            for (const Op& op : log) {
                EXPECT_NE(op.kind, Op::Kind::Link) << op.path;
                EXPECT_NE(op.kind, Op::Kind::Stored) << op.path;
            }
            transfer.reset();
            // The disk has reported its error; the next connection finds it working.
            disk = Disk{};
            if (c.restart) {
                storage = std::make_unique<RecordingStorage>(log, disk, partials, destination, crypto, delivery, pool);
            }
            std::set<std::int32_t> adoptable;
            for (const auto& [index, bytes] : loop.run(storage->partials(SENDER, TRANSFER))) adoptable.insert(index);
            EXPECT_EQ(adoptable, c.resumed);
            transfer = open(offer, true);
            std::map<std::int32_t, std::int64_t> held;
            std::set<std::int32_t> resumed;
            for (const auto& item : loop.run(transfer->held())) {
                if (const auto* partial = std::get_if<HeldPartial>(&item)) {
                    held[partial->index] = partial->offset;
                    resumed.insert(partial->index);
                }
            }
            EXPECT_EQ(resumed, c.resumed);
            for (std::int32_t i = 0; i < 5; ++i) arrive(i, held.contains(i) ? held[i] : 0);
            loop.run(transfer->storeAll({0, 1, 2, 3, 4}));
        }

        std::vector<std::string> expected;
        for (const std::int32_t i : c.placed) expected.push_back(destination + "/" + names[i]);
        std::vector<std::string> reported;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].kind == Op::Kind::Link) {
                EXPECT_TRUE(covered(c.disk, i)) << "link of " << log[i].path;
            }
            if (log[i].kind == Op::Kind::Stored) {
                reported.push_back(log[i].path);
                EXPECT_TRUE(settledBefore(i)) << "report of " << log[i].path;
            }
        }
        EXPECT_EQ(reported, expected);
        std::set<std::string> present;
        for (std::int32_t i = 0; i < 5; ++i) {
            const std::string path = destination + "/" + names[i];
            if (!PosixFiles::examineEntry(path)) continue;
            present.insert(path);
            std::string whole;
            for (const auto& record : contents[static_cast<std::size_t>(i)]) whole += record;
            EXPECT_EQ(readFile(path), whole) << path;
        }
        EXPECT_EQ(present, std::set<std::string>(expected.begin(), expected.end()));

        if (c.stagingFailsAt >= 0) std::filesystem::remove(part(c.stagingFailsAt));
        const InboundOutcome outcome =
            c.fails ? InboundOutcome{InboundOutcome::Failed{core::protocol::message::ErrorCode::Storage, false}}
                    : InboundOutcome{InboundOutcome::Completed{}};
        loop.run(transfer->end(outcome));
        std::filesystem::remove_all(destination);
        std::filesystem::remove_all(partials);
    }
}

}  // namespace
}  // namespace twn::shared::files::testing
