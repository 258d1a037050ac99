/*
 * Tests the POSIX file wrapper against real files in a fresh TempFolder for each test, so no test
 * sees another's files. It covers making directories with their ancestors, listing, deleting, file
 * facts with times in milliseconds, links and moves that never replace a name, reads, and
 * whole-file text writes through a ".writing" sibling. It also covers refusing symbolic links,
 * error texts, the judgement of whether a file-system flush can be relied on, and free space. The
 * small helpers read and write with standard streams and read modes with lstat, so each result is
 * checked by means independent of the wrapper.
 */
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "support/TempFolder.hpp"

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace twn::shared::files {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat reads a symbolic link's own mode rather than its target's, and the 07777 mask keeps only
// permission, setuid, setgid and sticky bits so file-type bits never enter a comparison.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

mode_t currentUmask() {
    // The umask can only be read by setting it, so it is set to 0 and the returned mask is put
    // back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(PosixFilesTest, CreateDirectoryMakesEveryMissingAncestorAndLeavesWhatIsThere) {
    test::TempFolder root;
    PosixFiles::createDirectory(root / "a/b/c");
    // Each directory made for a missing ancestor gets 0755 less the umask: umask 022 gives 0755,
    // umask 077 gives 0700.
    EXPECT_EQ(modeOf(root / "a/b"), 0755 & ~currentUmask());
    EXPECT_EQ(modeOf(root / "a/b/c"), 0755 & ~currentUmask());
    EXPECT_NO_THROW(PosixFiles::createDirectory(root / "a/b/c"));

    writeFile(root / "file", "x");
    // A non-directory already at the path is not an error and is left with its content.
    EXPECT_NO_THROW(PosixFiles::createDirectory(root / "file"));
    EXPECT_EQ(readFile(root / "file"), "x");
}

TEST(PosixFilesTest, ListDirectoryGivesHiddenAndPlainNamesAndNothingForAMissingFolder) {
    test::TempFolder root;
    // A missing folder lists as empty instead of throwing.
    EXPECT_TRUE(PosixFiles::listDirectory(root / "missing").empty());
    writeFile(root / ".hidden", "");
    writeFile(root / "plain", "");
    EXPECT_THAT(PosixFiles::listDirectory(root.path()), UnorderedElementsAre(".hidden", "plain"));
}

TEST(PosixFilesTest, DeleteFileToleratesAMissingFileButNotAFolder) {
    test::TempFolder root;
    EXPECT_NO_THROW(PosixFiles::deleteFile(root / "missing"));
    PosixFiles::createDirectory(root / "folder");
    try {
        PosixFiles::deleteFile(root / "folder");
        FAIL() << "a folder was deleted";
    } catch (const PosixException& e) {
        // The message is "cannot delete", the path, ": " and then the system's text.
        EXPECT_THAT(e.what(), StartsWith("cannot delete " + (root / "folder") + ": "));
    }
}

TEST(PosixFilesTest, ExamineCutsTheNanosecondsOfTheModificationTime) {
    test::TempFolder root;
    EXPECT_FALSE(PosixFiles::examine(root / "missing"));
    PosixFiles::createDirectory(root / "folder");
    EXPECT_FALSE(PosixFiles::examine(root / "folder")->isFile);

    writeFile(root / "f", "abc");
    // The first entry is the access time, left as it is by UTIME_OMIT; the second sets the
    // modification time to 1700000000 s and 999999999 ns.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "f").c_str(), times, 0), 0);
    const auto facts = PosixFiles::examine(root / "f");
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->isFile);
    EXPECT_EQ(facts->size, 3);
    // Nanoseconds are cut, not rounded: 999999999 ns gives 999 ms, so 1700000000999 and not
    // 1700000001000.
    EXPECT_EQ(facts->modifiedAt, 1700000000LL * 1000 + 999);
}

TEST(PosixFilesTest, SetModifiedAtRoundsTimesBefore1970Down) {
    test::TempFolder root;
    auto d = PosixFiles::openForWriting(root / "f");
    d.setModifiedAt(-1500);  // 1.5 s before 1970: -2 s + 500 ms
    d.close();
    struct stat st {};
    ASSERT_EQ(::stat((root / "f").c_str(), &st), 0);
    // Negative milliseconds are floored to whole seconds so tv_nsec stays within 0 to 999999999;
    // cutting toward zero would need -1 s with -500 ms.
    EXPECT_EQ(st.st_mtim.tv_sec, -2);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
}

TEST(PosixFilesTest, LinkAndMoveNeverReplaceAName) {
    test::TempFolder root;
    writeFile(root / "a", "A");
    writeFile(root / "b", "B");
    // Both calls return false when the new name exists, and neither file changes, as the next two
    // checks confirm.
    EXPECT_FALSE(PosixFiles::linkNew(root / "a", root / "b"));
    EXPECT_FALSE(PosixFiles::moveNew(root / "a", root / "b"));
    EXPECT_EQ(readFile(root / "a"), "A");
    EXPECT_EQ(readFile(root / "b"), "B");

    EXPECT_TRUE(PosixFiles::linkNew(root / "a", root / "c"));
    // a and c now name one inode, so its link count is 2.
    EXPECT_EQ(PosixFiles::examine(root / "a")->links, 2u);
    EXPECT_TRUE(PosixFiles::moveNew(root / "b", root / "d"));
    EXPECT_FALSE(PosixFiles::examine(root / "b"));
    EXPECT_EQ(readFile(root / "d"), "B");
}

TEST(PosixFilesTest, ReadGivesMinusOneAtTheEndAndZeroForNoLength) {
    test::TempFolder root;
    writeFile(root / "f", "xy");
    auto d = PosixFiles::openForReading(root / "f");
    std::vector<std::uint8_t> buffer(4);
    // A zero length returns 0 without reaching the end. Reading 3 bytes at offset 1 of the 2-byte
    // file fills buffer[1] and buffer[2] and returns 2. At the end the result is -1. An offset of
    // 2 with length 3 overruns the 4-byte buffer and throws out_of_range.
    EXPECT_EQ(d.read(buffer, 0, 0), 0);
    EXPECT_EQ(d.read(buffer, 1, 3), 2);
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(d.read(buffer, 0, 4), -1);
    EXPECT_THROW((void)d.read(buffer, 2, 3), std::out_of_range);
}

TEST(PosixFilesTest, WriteTextReplacesALongerContentWholeAndLeavesNoSibling) {
    using Write = void (*)(const std::string&, std::string_view);
    // The plain and the new-text writer must each pass the same checks, each in its own folder.
    for (const Write write : {Write{&PosixFiles::writeText}, Write{&PosixFiles::writeNewText}}) {
        test::TempFolder root;
        writeFile(root / "t", "a much longer earlier content");
        write(root / "t", "new");
        EXPECT_EQ(readFile(root / "t"), "new");
        // The temporary sibling must not outlive a finished write.
        EXPECT_FALSE(PosixFiles::examine(root / "t.writing"));
        // A link in its place is replaced, never written through.
        writeFile(root / "outside", "keep");
        // l points at outside; the write must replace the link with a regular file and leave
        // outside as it was.
        ASSERT_EQ(::symlink((root / "outside").c_str(), (root / "l").c_str()), 0);
        write(root / "l", "next");
        EXPECT_EQ(readFile(root / "l"), "next");
        EXPECT_EQ(readFile(root / "outside"), "keep");
    }
    // A sibling left by a durable write that a crash cut short is written over.
    test::TempFolder root;
    // The stale sibling is longer than the new text, so reusing it without truncation would leave
    // its tail in the result.
    writeFile(root / "t.writing", "left behind, longer than the text");
    PosixFiles::writeText(root / "t", "next");
    EXPECT_EQ(readFile(root / "t"), "next");
    EXPECT_FALSE(PosixFiles::examine(root / "t.writing"));
}

TEST(PosixFilesTest, OpenInAMissingFolderNamesThePathAndTheSystemText) {
    test::TempFolder root;
    const std::string path = root / "missing/file";
    try {
        (void)PosixFiles::openForWriting(path);
        FAIL() << "opened";
    } catch (const PosixException& e) {
        // 2 is ENOENT on Linux, and the message joins "cannot open", the path and the system's
        // text for it.
        EXPECT_EQ(e.errorNumber(), 2);
        EXPECT_EQ(std::string(e.what()), "cannot open " + path + ": No such file or directory");
    }
}

TEST(PosixFilesTest, OpenForWritingRefusesASymbolicLinkInsteadOfWritingThroughIt) {
    test::TempFolder root;
    writeFile(root / "outside", "keep");
    ASSERT_EQ(::symlink((root / "outside").c_str(), (root / "link").c_str()), 0);
    // Both ways of opening for writing throw on a link, so the target's content survives.
    EXPECT_THROW((void)PosixFiles::openForWriting(root / "link"), PosixException);
    EXPECT_THROW((void)PosixFiles::createNew(root / "link"), PosixException);
    EXPECT_EQ(readFile(root / "outside"), "keep");
}

TEST(PosixFilesTest, ANumberWithoutSystemTextIsNamedByItsNumber) {
    // An error number the system has no text for is shown as "error" and the number.
    EXPECT_EQ(std::string(PosixException("cannot read x", 98765).what()), "cannot read x: error 98765");
}

TEST(PosixFilesTest, AFileSystemFlushIsTrustedOnlyWhereItFlushesAndReportsWriteBackErrors) {
    struct Case {
        const char* name;
        std::int64_t type;
        /// Whether an ext2/3/4 file system keeps a journal.
        bool journalled;
        std::string_view release;
        bool trusted;
    };
    const Case cases[] = {
        {"ext4 on 6.1", EXT4_SUPER_MAGIC, true, "6.1.0-18-amd64", true},
        {"btrfs on 5.8", BTRFS_SUPER_MAGIC, true, "5.8.0", true},
        {"tmpfs on 5.10", TMPFS_MAGIC, true, "5.10.0-28-cloud-amd64", true},
        {"ext4 on 5.7, which drops the errors", EXT4_SUPER_MAGIC, true, "5.7.19", false},
        {"ext4 on 4.19", EXT4_SUPER_MAGIC, true, "4.19.0-26-amd64", false},
        {"ext4 with a journal on 5.16, which shuts down when a commit fails", EXT4_SUPER_MAGIC, true, "5.16.20", true},
        {"ext4 without a journal on 5.16, which drops its own sync's error", EXT4_SUPER_MAGIC, false, "5.16.20", false},
        {"ext2 on 5.10", EXT4_SUPER_MAGIC, false, "5.10.0-28-amd64", false},
        {"ext4 without a journal on 5.17", EXT4_SUPER_MAGIC, false, "5.17.0", true},
        {"ext2 on 6.1", EXT4_SUPER_MAGIC, false, "6.1.0-18-amd64", true},
        {"FUSE", FUSE_SUPER_MAGIC, true, "6.1.0", false},
        {"xfs on 5.10", XFS_SUPER_MAGIC, true, "5.10.0", true},
        {"f2fs on 6.1", F2FS_SUPER_MAGIC, true, "6.1.0", true},
        {"an overlay", OVERLAYFS_SUPER_MAGIC, true, "6.1.0", false},
        {"NFS", NFS_SUPER_MAGIC, true, "6.1.0", false},
        {"SMB", SMB2_SUPER_MAGIC, true, "6.1.0", false},
        {"CIFS", CIFS_SUPER_MAGIC, true, "6.1.0", false},
        {"ecryptfs", ECRYPTFS_SUPER_MAGIC, true, "6.1.0", false},
        {"a file system it does not know", 0x12345678, true, "6.1.0", false},
        {"a release it cannot read", EXT4_SUPER_MAGIC, true, "", false},
        {"a release without its minor", EXT4_SUPER_MAGIC, true, "6", false},
    };
    // SCOPED_TRACE names the row when a check fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ext2 rows use EXT4_SUPER_MAGIC because the ext family reports one magic, so only the
        // journal flag and the release tell the rows apart.
        EXPECT_EQ(PosixFiles::flushesFileSystem(c.type, c.journalled, c.release), c.trusted);
    }
    // The running system's own answer is one of these, and the flush it judges works.
    test::TempFolder root;
    auto folder = PosixFiles::openFolder(root.path());
    (void)PosixFiles::flushesFileSystem(folder);
    folder.flushFileSystem();
}

TEST(PosixFilesTest, FreeSpaceOfAMissingFolderIsAFailure) {
    test::TempFolder root;
    // A folder that exists reports positive free space, and a missing one throws PosixException.
    EXPECT_GT(PosixFiles::freeSpace(root.path()), 0u);
    EXPECT_THROW((void)PosixFiles::freeSpace(root / "missing"), PosixException);
}

}  // namespace
}  // namespace twn::shared::files
