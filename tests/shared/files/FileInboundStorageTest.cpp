/*
 * Exercises FileInboundStorage through the StorageFixture helpers. A transfer is opened from an
 * offer, and its items are begun, appended to and stored. The test then checks the placed files
 * and the partial, placing-record and done-marker files in the partials folder, what held() and
 * partials() report for resuming, and what end() leaves behind. Name clashes, renames that cannot
 * be exclusive, disks renumbered after a remount, unwritable folders and text and notification
 * deliveries are covered too. HeldTableTest drives held() over each disk state an interrupted
 * placement can leave.
 */
#include "core/admission/InvalidContentException.hpp"
#include "core/admission/StorageException.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "shared/files/PartialsFolder.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/files/StorageFixture.hpp"
#include "support/Unprivileged.hpp"

#include <filesystem>
#include <functional>
#include <limits>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

namespace twn::shared::files::testing {
namespace {

using core::admission::InboundOutcome;
using core::admission::Room;
using core::admission::StorageException;
using core::protocol::message::HeldDone;
using core::protocol::message::HeldItem;
using core::protocol::message::HeldPartial;
using core::protocol::message::NotificationPayload;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// SHA-256 of the text as lowercase hex, the form a HeldPartial carries for the bytes held.
std::string hashOf(const core::crypto::CryptoProvider& crypto, const std::string& text) {
    return core::protocol::toLowercaseHex(core::crypto::sha256(crypto, bytesOf(text)));
}

/// The record of a placement of `of` at `target`; one of today's names `item`, an older one does
/// not. `deviceShift` moves the device number, as a disk mounted again may be numbered otherwise.
std::string placingRecord(const std::string& of, const std::string& target, const std::string& item = "",
                          dev_t deviceShift = 0) {
    // Writes "<device> <inode>[ <item>]\n<target>" from lstat of `of`, so the record names the
    // file that existed at that moment. Adding deviceShift to st_dev mimics a remount that
    // renumbered the disk while the inode stays. For example, device 2049, inode 131, item "k0"
    // and target "/d/a.bin" give "2049 131 k0\n/d/a.bin".
    struct stat st {};
    EXPECT_EQ(::lstat(of.c_str(), &st), 0);
    const std::string named = item.empty() ? "" : " " + item;
    return std::to_string(st.st_dev + deviceShift) + " " + std::to_string(st.st_ino) + named + "\n" + target;
}

// lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// A fresh folder on another file system than `near`, removed with its content at the end; none
/// where no such folder can be made.
class FolderElsewhere {
public:
    // Tries the roots in turn and takes the first whose st_dev differs from `near`'s. If none
    // differs, or mkdtemp fails in each, path stays empty.
    explicit FolderElsewhere(const std::string& near) {
        struct stat here {};
        if (::stat(near.c_str(), &here) != 0) return;
        for (const char* root : {"/dev/shm", "/run/shm", "/var/tmp", "/tmp"}) {
            struct stat there {};
            if (::stat(root, &there) != 0 || there.st_dev == here.st_dev) continue;
            std::string pattern = std::string(root) + "/twn-test-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) continue;
            path_ = pattern;
            return;
        }
    }
    FolderElsewhere(const FolderElsewhere&) = delete;
    FolderElsewhere& operator=(const FolderElsewhere&) = delete;
    ~FolderElsewhere() {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Returns the message of the E that `run` throws. With no throw the test fails and an empty string
// comes back. Exceptions of other types pass through.
template <class E, class F>
std::string failureOf(F&& run) {
    try {
        run();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

using FileInboundStorageTest = StorageFixture;

// The file is placed under its offered name with the offered modification time in milliseconds,
// and reported once. Its partial file and placing record are gone, while a done marker stays until
// the transfer ends, so held() reports the item done.
TEST_F(FileInboundStorageTest, PlacesAReceivedFileWithItsOfferedTimeAndReportsIt) {
    const Offer offer{TRANSFER, {fileItem("report.pdf", 5, 1700000000123)}};
    auto transfer = open(offer);
    receive(*transfer, 0, "hello");

    const std::string placed = destination + "/report.pdf";
    EXPECT_EQ(readFile(placed), "hello");
    EXPECT_EQ(PosixFiles::examine(placed)->modifiedAt, 1700000000123);
    EXPECT_THAT(storedPaths(), ElementsAre(placed));
    EXPECT_FALSE(exists(part(0)));
    EXPECT_FALSE(exists(placing(0)));
    EXPECT_TRUE(exists(done(0)));
    EXPECT_THAT(loop.run(transfer->held()), ElementsAre(HeldItem(HeldDone{0})));

    // A completed end empties the partials folder but leaves the placed file.
    loop.run(transfer->end(InboundOutcome::Completed{}));
    EXPECT_TRUE(PosixFiles::listDirectory(partials).empty());
    EXPECT_EQ(readFile(placed), "hello");
}

// Clashes are numbered before the extension. With "a.txt" and "a (1).txt" taken, the new file goes
// to "a (2).txt", and neither earlier file changes.
TEST_F(FileInboundStorageTest, ATakenNameGetsTheFirstFreeNumber) {
    PosixFiles::createDirectory(destination);
    writeFile(destination + "/a.txt", "one");
    writeFile(destination + "/a (1).txt", "two");
    auto transfer = open(Offer{TRANSFER, {fileItem("a.txt", 3)}});
    receive(*transfer, 0, "new");
    EXPECT_EQ(readFile(destination + "/a (2).txt"), "new");
    EXPECT_EQ(readFile(destination + "/a.txt"), "one");
    EXPECT_EQ(readFile(destination + "/a (1).txt"), "two");
}

TEST_F(FileInboundStorageTest, WithEveryNameTakenTheStoreFailsAndKeepsThePartialFile) {
    PosixFiles::createDirectory(destination);
    writeFile(destination + "/a.txt", "");
    // Takes every numbered name from 1 up to MAX_NUMBER as well as the plain one, so no free name
    // remains. The expected message shows the last name tried is "a (999).txt".
    for (int n = 1; n <= FileInboundStorage::MAX_NUMBER; ++n) {
        writeFile(destination + "/a (" + std::to_string(n) + ").txt", "");
    }
    auto transfer = open(Offer{TRANSFER, {fileItem("a.txt", 3)}});
    loop.run(transfer->begin(0, 0));
    const auto bytes = bytesOf("new");
    loop.run(transfer->append(bytes));
    EXPECT_EQ(failureOf<StorageException>([&] { loop.run(transfer->store(0)); }),
              "every name up to \"a (999).txt\" is taken");
    EXPECT_EQ(readFile(part(0)), "new");
    EXPECT_TRUE(storedPaths().empty());
    // The record names a stranger's file: the next look drops it and offers the partial file.
    EXPECT_THAT(loop.run(transfer->held()), ElementsAre(HeldItem(HeldPartial{0, 3, hashOf(crypto, "new")})));
    // The failed placement leaves no record behind.
    EXPECT_FALSE(exists(placing(0)));
}

TEST_F(FileInboundStorageTest, HandedOverRecordsAreWrittenFromTheirOwnBuffersAndSpentOnesComeBack) {
    // Too large for memory, so its records go through the partial file's writes, which keep the
    // handed-over buffers; what comes back is scribbled over at once, as the channel's next read would.
    constexpr std::size_t RECORD = 100000;
    // 3 × 100000 + 7 bytes gives three full records and a 7-byte tail. The pattern i % 251 repeats
    // with a period that does not divide the record size, so a record written at the wrong place
    // would show.
    std::vector<std::uint8_t> content(3 * RECORD + 7);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 251);
    auto transfer = open(Offer{TRANSFER, {fileItem("big.bin", static_cast<std::int64_t>(content.size()))}});
    loop.run(transfer->begin(0, 0));
    std::vector<std::uint8_t> record;
    for (std::size_t at = 0; at < content.size(); at += RECORD) {
        const auto end = content.begin() + static_cast<std::ptrdiff_t>(std::min(at + RECORD, content.size()));
        record.assign(content.begin() + static_cast<std::ptrdiff_t>(at), end);
        const std::uint8_t* handed = record.data();
        loop.run(transfer->appendBuffer(record));
        // A different data pointer shows that the storage kept the handed buffer and gave another
        // back. The 0xEE fill below then cannot reach the bytes still being written.
        EXPECT_NE(record.data(), handed);
        std::fill(record.begin(), record.end(), 0xEE);
    }
    loop.run(transfer->store(0));
    ASSERT_EQ(storedPaths().size(), 1u);
    const std::string stored = readFile(storedPaths()[0]);
    // Compared as one bool so a mismatch does not print some 300 KB of bytes.
    EXPECT_TRUE(stored == std::string(content.begin(), content.end()));

    // Kept in memory: the item copies the bytes and leaves the caller its buffer as it was.
    const std::string text = "short text";
    auto other = open(Offer{OTHER_TRANSFER, {plainItem(ItemKind::Text, static_cast<std::int64_t>(text.size()))}});
    loop.run(other->begin(0, 0));
    std::vector<std::uint8_t> bytes = bytesOf(text);
    loop.run(other->appendBuffer(bytes));
    // An in-memory item leaves the caller's buffer untouched, so the later fill cannot change what
    // is delivered.
    EXPECT_EQ(bytes, bytesOf(text));
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    loop.run(other->store(0));
    ASSERT_EQ(delivery.texts().size(), 1u);
    EXPECT_EQ(delivery.texts()[0].text, text);
}

// Every exclusive rename fails with EINVAL, so the storage must place the partial file another
// way.
class NoExclusiveRenames final : public FileInboundStorage {
public:
    using FileInboundStorage::FileInboundStorage;

protected:
    bool moveNew(const std::string&, const std::string& newPath) const override {
        throw PosixException("cannot move to " + newPath, EINVAL);
    }
};

TEST_F(FileInboundStorageTest, WithoutExclusiveRenamesThePartialFileIsLinkedUnderAFreeNameAndDropped) {
    // Swaps the fixture's storage for this subclass before any transfer is opened.
    storage = makeStorage<NoExclusiveRenames>();
    PosixFiles::createDirectory(destination);
    writeFile(destination + "/b.bin", "theirs");
    auto transfer = open(Offer{TRANSFER, {fileItem("b.bin", 4, 1600000000456)}});
    receive(*transfer, 0, "ours");
    // The clash is still respected: "theirs" keeps "b.bin", and the new bytes go to "b (1).bin"
    // with the offered time. The partial file is gone and the done marker stays.
    EXPECT_EQ(readFile(destination + "/b.bin"), "theirs");
    EXPECT_EQ(readFile(destination + "/b (1).bin"), "ours");
    EXPECT_EQ(PosixFiles::examine(destination + "/b (1).bin")->modifiedAt, 1600000000456);
    EXPECT_FALSE(exists(part(0)));
    EXPECT_TRUE(exists(done(0)));
}

// One disk state for held(). setup plants files for item 0 of the 10-byte "a.bin" at `target`.
// expected gives what held() must return, and the flags give what must hold afterwards.
struct HeldCase {
    const char* name;
    std::function<void(const StorageFixture&, const std::string& target)> setup;
    std::function<std::vector<HeldItem>(const core::crypto::CryptoProvider&)> expected;
    bool reported;     // onStored told of the target
    bool partStays;    // the partial file is still there afterwards
    bool recordStays;  // the placing record is still there afterwards
};

class HeldTableTest : public StorageFixture {
public:
    // Offered: "a.bin" of 10 bytes.
    static constexpr const char* FULL = "0123456789";
    void setPart(const std::string& content) const { writeFile(part(0), content); }
    // A record without an item name.
    void setRecord(const std::string& of, const std::string& target) const {
        writeFile(placing(0), placingRecord(of, target));
    }
    /// A record of today's form, naming item 0, of the partial file moved to `target` on a disk
    /// that now has another device number.
    void moveUnderAnotherNumber(const std::string& target, const std::string& item) const {
        // The record is written before the rename, so it names the partial file's inode. The shift
        // of 1 makes the recorded device differ from the one lstat now shows at the target.
        setPart(FULL);
        writeFile(placing(0), placingRecord(part(0), target, item, 1));
        ASSERT_EQ(::rename(part(0).c_str(), target.c_str()), 0);
    }
};

TEST_F(HeldTableTest, EachDiskStateIsReportedAndRepairedAsItShould) {
    // A target whose name is not UTF-8: the record and the comparison work on bytes.
    const std::string targetName = "a\xff\xfe.bin";
    // Made once for the whole table; an empty path means the case that needs a second file system
    // is passed over.
    const FolderElsewhere elsewhere(sandbox.path());
    const HeldCase cases[] = {
        {"part only", [](const auto& f, const auto&) { static_cast<const HeldTableTest&>(f).setPart("0123"); },
         [](const auto& c) {
             // A partial file alone is offered for resuming with its 4 bytes and their hash, and
             // nothing is reported stored.
             return std::vector<HeldItem>{HeldPartial{0, 4, hashOf(c, "0123")}};
         },
         false, true, false},
        {"part and record, target absent",
         [](const auto& f, const auto& target) {
             const auto& t = static_cast<const HeldTableTest&>(f);
             t.setPart("0123");
             // A record of a placement that never happened is dropped, and the partial file is
             // kept and offered.
             t.setRecord(t.part(0), target);
         },
         [](const auto& c) {
             return std::vector<HeldItem>{HeldPartial{0, 4, hashOf(c, "0123")}};
         },
         false, true, false},
        {"part and record, target another file",
         [](const auto& f, const auto& target) {
             const auto& t = static_cast<const HeldTableTest&>(f);
             t.setPart(FULL);
             // The target is a different inode from the recorded one, so the record is dropped and
             // the full 10-byte partial file is still offered, not taken as placed.
             writeFile(target, "stranger");
             t.setRecord(t.part(0), target);
         },
         [](const auto& c) {
             return std::vector<HeldItem>{HeldPartial{0, 10, hashOf(c, FULL)}};
         },
         false, true, false},
        {"record and target, part moved there",
         [](const auto& f, const auto& target) {
             const auto& t = static_cast<const HeldTableTest&>(f);
             t.setPart(FULL);
             t.setRecord(t.part(0), target);
             // After the rename the target has the recorded device and inode. The placement counts
             // as finished: reported, marked done, record removed.
             ASSERT_EQ(::rename(t.part(0).c_str(), target.c_str()), 0);
         },
         [](const auto&) { return std::vector<HeldItem>{HeldDone{0}}; }, true, false, false},
        {"record and a stranger at the target, part gone",
         [](const auto& f, const auto& target) {
             const auto& t = static_cast<const HeldTableTest&>(f);
             // The partial file is gone and a stranger holds the target, so nothing is held or
             // reported, and the record is dropped.
             t.setPart(FULL);
             t.setRecord(t.part(0), target);
             writeFile(target, "stranger");  // before the unlink, or it may get the freed inode
             ::unlink(t.part(0).c_str());
         },
         [](const auto&) { return std::vector<HeldItem>{}; }, false, false, false},
        {"part linked to target and record",
         [](const auto& f, const auto& target) {
             const auto& t = static_cast<const HeldTableTest&>(f);
             t.setPart(FULL);
             t.setRecord(t.part(0), target);
             // Target and partial file share an inode. The placement is finished by reporting the
             // target and dropping the partial file's name.
             ASSERT_EQ(::link(t.part(0).c_str(), target.c_str()), 0);
         },
         [](const auto&) { return std::vector<HeldItem>{HeldDone{0}}; }, true, false, false},
        {"record naming the item, target moved there, the disk numbered otherwise since",
         [](const auto& f, const auto& target) {
             // The device number changed, but the record names this transfer's item 0 and the size
             // still matches 10 bytes, so the target is accepted.
             static_cast<const HeldTableTest&>(f).moveUnderAnotherNumber(
                 target, FileInboundStorage::transferKey(SENDER, TRANSFER) + "0");
         },
         [](const auto&) { return std::vector<HeldItem>{HeldDone{0}}; }, true, false, false},
        {"record naming the item, target of another size, the disk numbered otherwise since",
         [](const auto& f, const auto& target) {
             static_cast<const HeldTableTest&>(f).moveUnderAnotherNumber(
                 target, FileInboundStorage::transferKey(SENDER, TRANSFER) + "0");
             // One extra byte makes the target 11 bytes. It is no longer taken for the item, and
             // nothing is held.
             std::ofstream(target, std::ios::binary | std::ios::app) << "X";
         },
         [](const auto&) { return std::vector<HeldItem>{}; }, false, false, false},
        {"record naming the item, its target path now on another file system, where a file has the same inode "
         "number and size",
         [&elsewhere](const auto& f, const auto&) {
             const auto& t = static_cast<const HeldTableTest&>(f);
             t.setPart(FULL);
             // The record matches the stranger exactly in device, inode and size, yet the stranger
             // lies on another file system than the destination. held() must still offer the
             // partial file rather than count the item placed.
             const std::string stranger = elsewhere.path() + "/a.bin";
             writeFile(stranger, FULL);
             writeFile(t.placing(0),
                       placingRecord(stranger, stranger, FileInboundStorage::transferKey(SENDER, TRANSFER) + "0"));
         },
         [](const auto& c) {
             return std::vector<HeldItem>{HeldPartial{0, 10, hashOf(c, FULL)}};
         },
         false, true, false},
        {"record without a name, target moved there, the disk numbered otherwise since",
         [](const auto& f, const auto& target) {
             // Without an item name in the record, a changed device number is not accepted, so
             // nothing is held or reported.
             static_cast<const HeldTableTest&>(f).moveUnderAnotherNumber(target, "");
         },
         [](const auto&) { return std::vector<HeldItem>{}; }, false, false, false},
        {"done marker", [](const auto& f, const auto&) { writeFile(static_cast<const HeldTableTest&>(f).done(0), ""); },
         [](const auto&) { return std::vector<HeldItem>{HeldDone{0}}; }, false, false, false},
        {"part longer than the size",
         [](const auto& f, const auto&) { static_cast<const HeldTableTest&>(f).setPart("0123456789X"); },
         [](const auto&) { return std::vector<HeldItem>{}; }, false, true, false},
        {"part of 0 bytes", [](const auto& f, const auto&) { static_cast<const HeldTableTest&>(f).setPart(""); },
         [](const auto&) { return std::vector<HeldItem>{}; }, false, true, false},
        {"part with two links",
         [](const auto& f, const auto& target) {
             // As with a partial file longer than the offer or one of 0 bytes, a partial file with
             // a second link is neither offered nor deleted.
             const auto& t = static_cast<const HeldTableTest&>(f);
             t.setPart("0123");
             ASSERT_EQ(::link(t.part(0).c_str(), target.c_str()), 0);
         },
         [](const auto&) { return std::vector<HeldItem>{}; }, false, true, false},
    };
    bool passedOver = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the case needing another file system is passed over. The skip is raised after the
        // loop so every other case still runs.
        if (elsewhere.path().empty() &&
            std::string_view(c.name).find("another file system") != std::string_view::npos) {
            passedOver = true;
            continue;
        }
        // Each case starts from empty folders and an empty stored list, which is cleared under the
        // fixture's storedMutex.
        std::filesystem::remove_all(partials);
        std::filesystem::remove_all(destination);
        {
            std::lock_guard lock(storedMutex);
            stored.clear();
        }
        // Opened with resumption, so the files each setup plants are kept for held() to judge.
        auto transfer = open(Offer{TRANSFER, {fileItem("a.bin", 10)}}, true);
        const std::string target = destination + "/" + targetName;
        c.setup(*this, target);
        EXPECT_EQ(loop.run(transfer->held()), c.expected(crypto));
        EXPECT_EQ(storedPaths(), c.reported ? std::vector<std::string>{target} : std::vector<std::string>{});
        EXPECT_EQ(exists(part(0)), c.partStays);
        EXPECT_EQ(exists(placing(0)), c.recordStays);
        // A reported case must leave all 10 bytes at the target and a done marker.
        if (c.reported) {
            EXPECT_EQ(readFile(target), FULL);
            EXPECT_TRUE(exists(done(0)));
        }
    }
    if (passedOver) GTEST_SKIP() << "no second file system to make a folder on";
}

// markDone always ends with one done mark. A placing record becomes the mark when there was none,
// an earlier mark wins over the record, and with neither an empty mark is written. The partial
// file and the record are gone in every case.
TEST(PartialsFolderTest, MarkingAnItemDoneLeavesOneMarkWhateverWasThere) {
    struct Case {
        const char* name;
        bool record;
        bool mark;
        const char* markText;  // what the mark holds afterwards
    };
    const Case cases[] = {
        {"the record becomes the mark", true, false, "record"},
        {"an earlier mark stays and the record goes", true, true, "earlier"},
        {"an earlier mark alone stays", false, true, "earlier"},
        {"neither: an empty mark", false, false, ""},
    };
    test::TempFolder root;
    const PartialsFolder folder(root / "partials", root / "into");
    folder.prepare();
    const std::string key = "k-";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder.partPath(key, 0), "data");
        if (c.record) writeFile(folder.placingPath(key, 0), "record");
        if (c.mark) writeFile(folder.donePath(key, 0), "earlier");
        folder.markDone(key, 0);
        EXPECT_EQ(readFile(folder.donePath(key, 0)), c.markText);
        EXPECT_FALSE(std::filesystem::exists(folder.placingPath(key, 0)));
        EXPECT_FALSE(std::filesystem::exists(folder.partPath(key, 0)));
        // Clears the key's files so the next case starts empty.
        folder.deleteTransfer(key);
    }
}

// Restarting at zero must not truncate a partial file that a user's name also links to. "user.bin"
// keeps "usr", and the new bytes reach "a.bin" through a fresh file.
TEST_F(FileInboundStorageTest, RestartingFromZeroMakesANewPartialFileInsteadOfTruncatingALinkedOne) {
    auto transfer = open(Offer{TRANSFER, {fileItem("a.bin", 3)}});
    PosixFiles::createDirectory(destination);
    writeFile(part(0), "usr");
    ASSERT_EQ(::link(part(0).c_str(), (destination + "/user.bin").c_str()), 0);
    receive(*transfer, 0, "new");
    EXPECT_EQ(readFile(destination + "/user.bin"), "usr");
    EXPECT_EQ(readFile(destination + "/a.bin"), "new");
}

// Beginning at 500 while 400 bytes are held is refused. Ending as a lost connection then closes
// the transfer.
TEST_F(FileInboundStorageTest, BeginAtAnOffsetOtherThanTheHeldBytesFails) {
    auto transfer = open(Offer{TRANSFER, {fileItem("a.bin", 1000)}}, true);
    writeFile(part(0), std::string(400, 'x'));
    EXPECT_EQ(failureOf<StorageException>([&] { loop.run(transfer->begin(0, 500)); }),
              "offset 500 does not match the 400 bytes held");
    loop.run(transfer->end(InboundOutcome::ConnectionLost{}));
}

TEST_F(FileInboundStorageTest, ResumingAppendsAfterTheHeldBytes) {
    auto transfer = open(Offer{TRANSFER, {fileItem("a.bin", 6)}}, true);
    writeFile(part(0), "abc");
    // Begins item 0 at offset 3, matching the three bytes already held, so "def" follows them.
    receive(*transfer, 0, "def", 3);
    EXPECT_EQ(readFile(destination + "/a.bin"), "abcdef");
}

// store compares the partial file with the offer. A missing file, 3 bytes or 7 bytes against the
// offered 5 all fail, and nothing is placed or reported.
TEST_F(FileInboundStorageTest, NoEmptyOrShortFileIsEverReportedAsReceived) {
    struct Case {
        const char* name;
        std::optional<std::string> partContent;
        std::string message;
    };
    const Case cases[] = {
        {"partial file missing", std::nullopt, "partial file missing"},
        {"partial file short", "abc", "the partial file holds 3 bytes, not the offered 5"},
        {"partial file long", "abcdefg", "the partial file holds 7 bytes, not the offered 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transfer = open(Offer{TRANSFER, {fileItem("a.bin", 5)}});
        if (c.partContent) writeFile(part(0), *c.partContent);
        EXPECT_EQ(failureOf<StorageException>([&] { loop.run(transfer->store(0)); }), c.message);
        EXPECT_FALSE(exists(destination + "/a.bin"));
        EXPECT_TRUE(storedPaths().empty());
        // Each case ends its transfer before the next opens one under the same id.
        loop.run(transfer->end(InboundOutcome::Failed{core::protocol::message::ErrorCode::Storage, false}));
    }
}

// A 0-byte item stored without any begin or append is still placed, as an empty file.
TEST_F(FileInboundStorageTest, AnEmptyFileWhoseDataNeverBeganIsPlacedEmpty) {
    auto transfer = open(Offer{TRANSFER, {fileItem("empty.txt", 0)}});
    loop.run(transfer->store(0));
    ASSERT_TRUE(exists(destination + "/empty.txt"));
    EXPECT_EQ(PosixFiles::examine(destination + "/empty.txt")->size, 0);
}

// Only item 0 (5 bytes) and the "+4" file (4 bytes) are listed. Item 1 has a placing record, item
// 2 is empty, "x" is not a number, and item 5 has a second link. The other transfer's key sees
// none of them.
TEST_F(FileInboundStorageTest, PartialsListsOnlyWholeNumberedSingleNamePartialFilesNotBeingPlaced) {
    auto transfer = open(Offer{TRANSFER, {fileItem("a", 10), fileItem("b", 10), fileItem("c", 10)}}, true);
    const std::string key = partials + "/" + FileInboundStorage::transferKey(SENDER, TRANSFER);
    writeFile(part(0), "12345");
    writeFile(part(1), "12");
    writeFile(placing(1), "x");
    writeFile(part(2), "");
    writeFile(key + "x.part", "123");
    writeFile(key + "+4.part", "1234");
    writeFile(key + "5.part", "123");
    ASSERT_EQ(::link((key + "5.part").c_str(), (sandbox / "other").c_str()), 0);
    const auto held = loop.run(storage->partials(SENDER, TRANSFER));
    EXPECT_EQ(held, (std::map<std::int32_t, std::int64_t>{{0, 5}, {4, 4}}));
    EXPECT_TRUE(loop.run(storage->partials(SENDER, OTHER_TRANSFER)).empty());
}

// Only a lost connection keeps the partial file. Every other outcome removes all of the item's
// files, including the record and the done marker.
TEST_F(FileInboundStorageTest, EndKeepsFilesOnlyForALostConnection) {
    const Offer offer{TRANSFER, {fileItem("a", 10)}};
    auto transfer = open(offer);
    loop.run(transfer->begin(0, 0));
    const auto bytes = bytesOf("123");
    loop.run(transfer->append(bytes));
    loop.run(transfer->end(InboundOutcome::ConnectionLost{}));
    EXPECT_EQ(readFile(part(0)), "123");

    const InboundOutcome others[] = {InboundOutcome::Completed{}, InboundOutcome::Cancelled{true},
                                     InboundOutcome::Withdrawn{},
                                     InboundOutcome::Declined{core::protocol::message::DeclineReason::Busy}};
    for (const auto& outcome : others) {
        SCOPED_TRACE(core::admission::toString(outcome));
        writeFile(part(0), "123");
        writeFile(placing(0), "x");
        writeFile(done(0), "");
        auto again = open(offer, true);
        loop.run(again->end(outcome));
        EXPECT_TRUE(PosixFiles::listDirectory(partials).empty());
    }
}

TEST_F(FileInboundStorageTest, DeleteOrphansKeepsTransfersInProgressAndEmptiesTheRest) {
    PosixFiles::createDirectory(partials);
    writeFile(part(0), "keep");
    writeFile(part(0, OTHER_TRANSFER), "drop");
    writeFile(partials + "/stranger", "drop");
    // Files of the listed transfers are kept; those of any other transfer and unknown names are
    // deleted.
    loop.run(storage->deleteOrphans({{SENDER, TRANSFER}}));
    EXPECT_THAT(PosixFiles::listDirectory(partials),
                ElementsAre(FileInboundStorage::transferKey(SENDER, TRANSFER) + "0.part"));
    loop.run(storage->deleteOrphans({}));
    EXPECT_TRUE(PosixFiles::listDirectory(partials).empty());

    PosixFiles::createDirectory(partials + "/sub");
    // A subfolder is not deleted, and the failure names its path.
    EXPECT_THAT(failureOf<StorageException>([&] { loop.run(storage->deleteOrphans({})); }),
                StartsWith("cannot delete " + partials + "/sub: "));
}

TEST_F(FileInboundStorageTest, ThePartialsFolderMustNotBeTheDestination) {
    // The same folder spelled differently ("/" against "/./") is refused at construction.
    EXPECT_THROW(FileInboundStorage(destination + "/", destination + "/./", crypto, delivery, pool, {}),
                 std::invalid_argument);

    // The same folder under another name: refused before anything of the user's is deleted.
    PosixFiles::createDirectory(destination);
    writeFile(destination + "/photo.jpg", "precious");
    ASSERT_EQ(::symlink(destination.c_str(), (sandbox / "alias").c_str()), 0);
    // An alias made by a symbolic link is constructed without complaint. Both deleteOrphans and
    // open still throw StorageException, and the user's file survives.
    FileInboundStorage aliased(sandbox / "alias", destination, crypto, delivery, pool, {});
    EXPECT_THROW(loop.run(aliased.deleteOrphans({})), StorageException);
    EXPECT_THROW(loop.run(aliased.open(SENDER, Offer{TRANSFER, {fileItem("a", 1)}}, false)), StorageException);
    EXPECT_EQ(readFile(destination + "/photo.jpg"), "precious");
}

TEST_F(FileInboundStorageTest, OpenWithoutResumptionStartsFromNothing) {
    const Offer offer{TRANSFER, {fileItem("a", 10)}};
    PosixFiles::createDirectory(partials);
    // Opening with resumption keeps the planted partial file, and opening without it removes it.
    writeFile(part(0), "123");
    (void)open(offer, true);
    EXPECT_TRUE(exists(part(0)));
    (void)open(offer, false);
    EXPECT_FALSE(exists(part(0)));
}

TEST_F(FileInboundStorageTest, RoomForComparesTheOfferWithTheFreeSpaceAndSaysHowMuchIsMissing) {
    EXPECT_EQ(loop.run(storage->roomFor(SENDER, Offer{TRANSFER, {fileItem("a", 1)}})), Room(Room::Enough{}));
    // Two items of `free` bytes each need 2 × free, which is more than the space measured when
    // roomFor ran.
    const auto free = static_cast<std::int64_t>(PosixFiles::freeSpace(sandbox.path()));
    // Other programs write on the same disk meanwhile: the free figure is the one measured then.
    const Room twice = loop.run(storage->roomFor(SENDER, Offer{TRANSFER, {fileItem("a", free), fileItem("b", free)}}));
    ASSERT_TRUE(std::holds_alternative<Room::TooLittle>(twice)) << toString(twice);
    EXPECT_EQ(std::get<Room::TooLittle>(twice).needed, 2 * free);
    EXPECT_LT(std::get<Room::TooLittle>(twice).free, 2 * free);
    // Two items of INT64_MAX would overflow a signed sum. The needed figure is expected to stop at
    // INT64_MAX.
    const auto most = std::numeric_limits<std::int64_t>::max();
    const Room beyond = loop.run(storage->roomFor(SENDER, Offer{TRANSFER, {fileItem("a", most), fileItem("b", most)}}));
    ASSERT_TRUE(std::holds_alternative<Room::TooLittle>(beyond)) << toString(beyond);
    EXPECT_EQ(std::get<Room::TooLittle>(beyond).needed, most);
}

TEST_F(FileInboundStorageTest, FoldersThisProcessMayNotWriteInLeaveNoRoomForFilesButDoNotStopAText) {
    ::chmod(sandbox.path().c_str(), 0755);
    struct Case {
        const char* name;
        std::function<void()> make;
        Offer offer;
        Room expected;
    };
    const Offer file{TRANSFER, {fileItem("a", 1)}};
    const Offer text{TRANSFER, {plainItem(ItemKind::Text, 3)}};
    const auto lockedDestination = [this] {
        PosixFiles::createDirectory(partials);
        PosixFiles::createDirectory(destination);
        ::chmod(destination.c_str(), 0555);
    };
    const auto lockedPartials = [this] {
        PosixFiles::createDirectory(partials);
        PosixFiles::createDirectory(destination);
        ::chmod(partials.c_str(), 0555);
    };
    // With the parent locked, neither folder exists or can be made.
    const auto lockedParent = [this] { ::chmod(sandbox.path().c_str(), 0555); };
    const Room noPermission = Room::Unwritable{core::admission::StorageCause::NoPermission};
    const Case cases[] = {
        {"destination locked", lockedDestination, file, noPermission},
        {"partials locked", lockedPartials, file, noPermission},
        {"neither can be made", lockedParent, file, noPermission},
        {"a text with the destination locked", lockedDestination, text, Room::Enough{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(sandbox.path().c_str(), 0755);
        std::filesystem::remove_all(destination);
        std::filesystem::remove_all(partials);
        // Each case rebuilds its folders after the sandbox is made writable again.
        c.make();
        // The child starts no thread: one started after a fork of this threaded process can hang.
        const auto held = test::asUnprivileged(
            [&] { return FileInboundStorage::roomIn(partials, destination, c.offer) == c.expected; });
        ::chmod(sandbox.path().c_str(), 0755);
        ::chmod(destination.c_str(), 0755);
        ::chmod(partials.c_str(), 0755);
        // asUnprivileged returns an empty result when no other user can be taken on.
        if (!held) GTEST_SKIP() << "no unprivileged user to run as";
        EXPECT_TRUE(*held);
    }
}

// Without a source partial file the move does nothing. With one, it replaces the target item's
// older partial file and the source name goes.
TEST_F(FileInboundStorageTest, MovePartialHandsAPartialFileOverAndDoesNothingWithoutOne) {
    PosixFiles::createDirectory(partials);
    loop.run(storage->movePartial(SENDER, TRANSFER, 0, OTHER_TRANSFER, 1));
    EXPECT_FALSE(exists(part(1, OTHER_TRANSFER)));
    writeFile(part(0), "held");
    writeFile(part(1, OTHER_TRANSFER), "older");
    loop.run(storage->movePartial(SENDER, TRANSFER, 0, OTHER_TRANSFER, 1));
    EXPECT_FALSE(exists(part(0)));
    EXPECT_EQ(readFile(part(1, OTHER_TRANSFER)), "held");
}

TEST_F(FileInboundStorageTest, TextIsDeliveredWithReplacementCharacters) {
    // "é" is the valid pair C3 A9, while the lone FF is not UTF-8. The first chunk of four bytes
    // ends on C3, so only FF may become U+FFFD (EF BF BD), and the split pair must come out whole.
    const std::string text = "caf\xC3\xA9 \xFF!";
    auto transfer = open(Offer{TRANSFER, {plainItem(ItemKind::Text, static_cast<std::int64_t>(text.size()))}});
    loop.run(transfer->begin(0, 0));
    const auto first = bytesOf(text.substr(0, 4));
    const auto second = bytesOf(text.substr(4));
    loop.run(transfer->append(first));
    loop.run(transfer->append(second));
    loop.run(transfer->store(0));
    ASSERT_EQ(delivery.texts().size(), 1u);
    EXPECT_EQ(delivery.texts()[0].text, "caf\xC3\xA9 \xEF\xBF\xBD!");
    EXPECT_EQ(delivery.texts()[0].sender, SENDER);
    // A second store of the same item is a logic_error. The partials folder stays empty
    // throughout, since the text never touched disk.
    EXPECT_THROW(loop.run(transfer->store(0)), std::logic_error);
    EXPECT_TRUE(PosixFiles::listDirectory(partials).empty());
}

TEST_F(FileInboundStorageTest, NotificationsAreDeliveredCleanedAndNonNotificationsRefused) {
    // The title carries a zero-width space; the delivered notification must equal
    // payload.cleaned().
    NotificationPayload payload{"Chat\u200B", std::string("Hi"), std::string("there"), std::nullopt, 17};
    const auto good = payload.encode();
    auto transfer = open(Offer{TRANSFER, {plainItem(ItemKind::Notification, static_cast<std::int64_t>(good.size()))}});
    loop.run(transfer->begin(0, 0));
    loop.run(transfer->append(good));
    loop.run(transfer->store(0));
    ASSERT_EQ(delivery.notifications().size(), 1u);
    EXPECT_EQ(delivery.notifications()[0].notification, payload.cleaned());

    // Valid JSON that is not a notification is refused with InvalidContentException, and nothing
    // more is delivered.
    const auto bad = bytesOf("{\"nope\":1}");
    auto other =
        open(Offer{OTHER_TRANSFER, {plainItem(ItemKind::Notification, static_cast<std::int64_t>(bad.size()))}});
    loop.run(other->begin(0, 0));
    loop.run(other->append(bad));
    EXPECT_EQ(failureOf<core::admission::InvalidContentException>([&] { loop.run(other->store(0)); }),
              "not a notification");
    EXPECT_EQ(delivery.notifications().size(), 1u);
}

TEST_F(FileInboundStorageTest, AFailingDeliveryFailsTheStore) {
    delivery.failWith("clipboard gone");
    auto transfer = open(Offer{TRANSFER, {plainItem(ItemKind::Text, 2)}});
    loop.run(transfer->begin(0, 0));
    const auto bytes = bytesOf("hi");
    loop.run(transfer->append(bytes));
    // The delivery's own exception reaches the caller of store, message unchanged.
    EXPECT_EQ(failureOf<std::runtime_error>([&] { loop.run(transfer->store(0)); }), "clipboard gone");
}

}  // namespace
}  // namespace twn::shared::files::testing
