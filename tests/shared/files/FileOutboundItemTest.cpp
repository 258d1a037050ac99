/*
 * Tests how FileOutboundItem offers a local file as outgoing content: its item name, size and
 * modification time, streams and whole reads from an offset, change detection by size and time,
 * and refusal of paths that are not readable files with a SourceException. The fixture runs each
 * coroutine to completion on a TestLoop and hands a one-thread pool to FileOutboundItem::of and
 * ofAll. The permission test runs in an unprivileged child and builds its own loop and pool there
 * instead of using the fixture.
 */
#include "core/sender/SourceException.hpp"
#include "shared/files/FileOutboundItem.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/StorageFixture.hpp"
#include "support/Unprivileged.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace twn::shared::files::testing {
namespace {

using core::sender::SourceException;

class FileOutboundItemTest : public ::testing::Test {
protected:
    // The join runs in the destructor body, before any member is destroyed, so the pool thread has
    // finished while the temporary folder and loop still exist.
    ~FileOutboundItemTest() override { pool.join(); }

    transfer::OutgoingContent of(const std::string& path) { return loop.run(FileOutboundItem::of(path, pool)); }

    // Reads in small chunks, 3 bytes by default, so most files take several reads: "hello" comes
    // back as 3 bytes, then 2, then END_OF_STREAM. Only the first n bytes of the buffer are
    // appended each time.
    std::string readAll(core::sender::ItemStream& stream, std::size_t chunk = 3) {
        std::string text;
        std::vector<std::uint8_t> buffer(chunk);
        for (;;) {
            const auto n = loop.run(stream.read(buffer));
            if (n == core::sender::ItemStream::END_OF_STREAM) return text;
            text.append(buffer.begin(), buffer.begin() + n);
        }
    }

    // Returns the SourceException message, or "no failure" when the path is accepted; any other
    // exception type propagates out of the test.
    std::string failureOf(const std::string& path) {
        try {
            (void)of(path);
        } catch (const SourceException& e) {
            return e.what();
        }
        return "no failure";
    }

    test::TempFolder root;
    test::TestLoop loop;
    asio::thread_pool pool{1};
};

TEST_F(FileOutboundItemTest, OffersTheFileByItsLastNameSizeAndTime) {
    writeFile(root / "report.pdf", "hello");
    // UTIME_OMIT leaves the access time alone. The modification time is 1700000000 s plus
    // 123456789 ns, which the item reports as 1700000000123 ms, with the sub-millisecond part
    // dropped.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "report.pdf").c_str(), times, 0), 0);
    const auto content = of(root / "report.pdf");
    EXPECT_EQ(content.item, fileItem("report.pdf", 5, 1700000000123));
    auto stream = loop.run(content.source->open(0));
    EXPECT_EQ(readAll(*stream), "hello");
    stream->close();

    // A bare relative name, resolved against the working directory, must still yield just the last
    // name.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    const auto bare = of("report.pdf");
    std::filesystem::current_path(before);
    EXPECT_EQ(bare.item.name, "report.pdf");
}

TEST_F(FileOutboundItemTest, NamesThatAreNotUtf8AreConvertedAndCutOnAWholeScalar) {
    const std::string name = std::string(84, '\xff') + ".bin";  // 84 bad bytes become 252 bytes of U+FFFD
    writeFile(root / name, "x");
    const auto content = of(root / name);
    const std::string replacement = "\xEF\xBF\xBD";
    std::string expected;
    for (int i = 0; i < 84; ++i) expected += replacement;
    // The 84 bad bytes give 252 bytes, and adding ".bin" would make 256. Cutting at the 255-byte
    // limit keeps ".bi" and leaves every replacement scalar whole.
    EXPECT_EQ(*content.item.name, expected + ".bi");
    EXPECT_LE(content.item.name->size(), 255u);
}

TEST_F(FileOutboundItemTest, WhatIsNoReadableFileIsRefused) {
    std::filesystem::create_directory(root / "folder");
    // A directory and a missing path are refused with the same message.
    EXPECT_EQ(failureOf(root / "folder"), "not a readable file: " + (root / "folder"));
    EXPECT_EQ(failureOf(root / "missing"), "not a readable file: " + (root / "missing"));
}

// The check forks, and a child that inherits a lock another thread held at that moment hangs: the
// fixture's pool thread may still be starting, so this test makes no thread before the fork.
TEST(FileOutboundItemPermissionTest, AFileThisUserMayNotReadIsRefused) {
    test::TempFolder root;
    ::chmod(root.path().c_str(), 0755);
    writeFile(root / "secret", "x");
    ::chmod((root / "secret").c_str(), 0);
    const std::string path = root / "secret";
    // The result is empty when no unprivileged user is available. Otherwise it holds the lambda's
    // answer, which is true only when the exact refusal message was seen.
    const auto held = test::asUnprivileged([&] {
        test::TestLoop childLoop;
        asio::thread_pool childPool{1};
        bool refused = false;
        try {
            (void)childLoop.run(FileOutboundItem::of(path, childPool));
        } catch (const SourceException& e) {
            refused = std::string(e.what()) == "not a readable file: " + path;
        }
        // The child's pool is joined before the lambda returns, so no thread outlives the check.
        childPool.join();
        return refused;
    });
    if (!held) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_TRUE(*held);
}

TEST_F(FileOutboundItemTest, AnEmptyFileEndsAtOnceAndSoDoesAnOffsetPastTheEnd) {
    writeFile(root / "empty", "");
    const auto empty = of(root / "empty");
    EXPECT_EQ(empty.item.size, 0);
    std::vector<std::uint8_t> buffer(4);
    auto stream = loop.run(empty.source->open(0));
    EXPECT_EQ(loop.run(stream->read(buffer)), core::sender::ItemStream::END_OF_STREAM);

    writeFile(root / "short", "abc");
    // Offset 10 lies past the end of a 3-byte file, so the first read ends the stream instead of
    // failing.
    auto past = loop.run(of(root / "short").source->open(10));
    EXPECT_EQ(loop.run(past->read(buffer)), core::sender::ItemStream::END_OF_STREAM);
}

TEST_F(FileOutboundItemTest, IsUnchangedOnlyWhileSizeAndTimeStayTheSame) {
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"touched",
         [](const std::string& p) {
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1800000000, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         }},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"deleted", [](const std::string& p) { std::filesystem::remove(p); }},
        {"replaced by a folder",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
    };
    writeFile(root / "steady", "same");
    // The steady file is never changed, so in the list below only the case's own file can make
    // allUnchanged false.
    const auto steady = of(root / "steady").source;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root / c.name;
        writeFile(path, "data");
        // Fixes the modification time at a known value, so that the "touched" case's move to
        // 1800000000 is certain to differ from it.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        const auto content = of(path);
        // Alone, and asked together with another file.
        const std::vector<std::shared_ptr<core::sender::OutboundItem>> together = {steady, content.source, steady};
        EXPECT_TRUE(loop.run(content.source->isUnchanged()));
        EXPECT_TRUE(loop.run(core::sender::OutboundItem::allUnchanged(together)));
        c.change(path);
        EXPECT_FALSE(loop.run(content.source->isUnchanged()));
        EXPECT_FALSE(loop.run(core::sender::OutboundItem::allUnchanged(together)));
    }
}

TEST_F(FileOutboundItemTest, FilesAskedTogetherWithOtherSourcesAreAllAsked) {
    // A stub whose answer is fixed. Its open throws, which shows that allUnchanged only asks
    // isUnchanged and never opens a source.
    struct Fixed final : core::sender::OutboundItem {
        explicit Fixed(bool same) : same(same) {}
        asio::awaitable<bool> isUnchanged() override { co_return same; }
        asio::awaitable<std::unique_ptr<core::sender::ItemStream>> open(std::int64_t) override {
            throw std::logic_error("not read");
        }
        bool same;
    };
    writeFile(root / "a", "a");
    const auto file = of(root / "a").source;
    const auto same = std::make_shared<Fixed>(true);
    const auto changed = std::make_shared<Fixed>(false);
    EXPECT_TRUE(loop.run(core::sender::OutboundItem::allUnchanged({same, file, same})));
    EXPECT_FALSE(loop.run(core::sender::OutboundItem::allUnchanged({file, changed, file})));
    // An empty list counts as unchanged.
    EXPECT_TRUE(loop.run(core::sender::OutboundItem::allUnchanged({})));
}

TEST_F(FileOutboundItemTest, ManyFilesAreOfferedInTheirOrderAndTheFirstThatIsNoFileIsNamed) {
    writeFile(root / "b.txt", "bb");
    writeFile(root / "a.txt", "a");
    std::filesystem::create_directory(root / "folder");
    // The results follow the argument order rather than name order: b.txt comes first.
    const auto contents = loop.run(FileOutboundItem::ofAll({root / "b.txt", root / "a.txt"}, pool));
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[0].item.name, "b.txt");
    EXPECT_EQ(contents[0].item.size, 2);
    EXPECT_EQ(contents[1].item.name, "a.txt");
    EXPECT_EQ(contents[1].item.size, 1);
    EXPECT_TRUE(loop.run(contents[1].source->isUnchanged()));

    try {
        (void)loop.run(FileOutboundItem::ofAll({root / "a.txt", root / "missing", root / "folder"}, pool));
        ADD_FAILURE() << "no failure";
    } catch (const SourceException& e) {
        EXPECT_EQ(std::string(e.what()), "not a readable file: " + (root / "missing"));
    }
}

TEST_F(FileOutboundItemTest, OpeningAFileDeletedSinceItWasOfferedFailsWithTheCause) {
    writeFile(root / "gone", "x");
    const auto content = of(root / "gone");
    std::filesystem::remove(root / "gone");
    try {
        (void)loop.run(content.source->open(0));
        FAIL() << "opened";
    } catch (const SourceException& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + (root / "gone"));
        // The SourceException carries the underlying POSIX error as its cause.
        EXPECT_THROW(std::rethrow_exception(e.cause()), PosixException);
    }
}

TEST_F(FileOutboundItemTest, StreamsReadIndependentlyFromTheirOwnOffsets) {
    writeFile(root / "f", "0123456789");
    const auto content = of(root / "f");
    auto a = loop.run(content.source->open(0));
    // b opens while a is still at offset 0.
    auto b = loop.run(content.source->open(6));
    std::vector<std::uint8_t> buffer(2);
    EXPECT_EQ(loop.run(a->read(buffer)), 2);
    EXPECT_EQ(readAll(*b), "6789");
    // a still continues from its own position, 2, after b has read to the end, so the streams
    // share no file position.
    EXPECT_EQ(readAll(*a), "23456789");
}

TEST_F(FileOutboundItemTest, AWholeReadGivesTheBytesFromItsOffsetAndWhetherTheFileStillMatches) {
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        void (*change)(const std::string& path);
        std::string bytes;
        bool unchanged;
    };
    // Each case asks for length bytes from offset, against a file that held ten bytes when it was
    // offered.
    const Case cases[] = {
        {"the whole file", 0, 10, nullptr, "0123456789", true},
        {"from an offset", 6, 4, nullptr, "6789", true},
        {"nothing left", 10, 0, nullptr, "", true},
        // What a shortened file still holds is given, and the change is told.
        {"shortened", 0, 10, [](const std::string& p) { std::filesystem::resize_file(p, 4); }, "0123", false},
        {"grown", 0, 10, [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, "0123456789", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root / c.name;
        writeFile(path, "0123456789");
        const auto content = of(path);
        // The change happens after the file was offered and before the read, so the read is
        // compared with the offered size and time.
        if (c.change) c.change(path);
        const auto whole = loop.run(content.source->readWhole(c.offset, c.length));
        EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.end()), c.bytes);
        EXPECT_EQ(whole.unchanged, c.unchanged);
    }

    writeFile(root / "gone", "x");
    const auto gone = of(root / "gone");
    std::filesystem::remove(root / "gone");
    // A whole read of a deleted file fails with the same "cannot open" message as open does.
    try {
        (void)loop.run(gone.source->readWhole(0, 1));
        FAIL() << "read";
    } catch (const SourceException& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + (root / "gone"));
    }
}

}  // namespace
}  // namespace twn::shared::files::testing
