// Items stored together: the small file items kept in memory share one flush to disk, and
// everything else of the group is stored on its own. What ends in the destination, what is
// reported and what a killed process leaves for the next connection must be what stores one by
// one would have given.

#include "core/admission/StorageException.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/files/StorageFixture.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

namespace twn::shared::files::testing {
namespace {

using core::admission::InboundOutcome;
using core::admission::StorageException;
using core::protocol::message::HeldDone;
using core::protocol::message::HeldItem;
using core::protocol::message::HeldPartial;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAreArray;

/// A file system that cannot rename without replacing: the partial files are linked instead.
class RenamelessStorage final : public FileInboundStorage {
public:
    using FileInboundStorage::FileInboundStorage;

protected:
    bool moveNew(const std::string&, const std::string& newPath) const override {
        throw PosixException("cannot move to " + newPath, EINVAL);
    }
};

/// What a kill -9 does to the placement: the process stops at the move of a partial file to
/// `doomed`, just before it or just after it.
struct Killed {};

class KilledAtLink final : public FileInboundStorage {
public:
    using FileInboundStorage::FileInboundStorage;
    std::string doomed;
    bool afterTheLink = false;

protected:
    bool moveNew(const std::string& existing, const std::string& newPath) const override {
        if (newPath != doomed) return FileInboundStorage::moveNew(existing, newPath);
        if (afterTheLink && !FileInboundStorage::moveNew(existing, newPath)) ADD_FAILURE() << newPath << " taken";
        throw Killed{};
    }
};

class StoreTogetherTest : public StorageFixture {
public:
    static bool exists(const std::string& path) { return PosixFiles::examineEntry(path).has_value(); }

    /// Begins and appends every item of `contents` in one record each, as the conversation does
    /// before the stores catch up; an item given as two parts arrives in two records.
    void arrive(core::admission::InboundTransfer& transfer, const std::vector<std::vector<std::string>>& contents) {
        for (std::size_t i = 0; i < contents.size(); ++i) {
            loop.run(transfer.begin(static_cast<std::int32_t>(i), 0));
            for (const auto& record : contents[i]) {
                const auto bytes = bytesOf(record);
                loop.run(transfer.append(bytes));
            }
        }
    }

    void clearStored() {
        std::lock_guard lock(storedMutex);
        stored.clear();
    }
};

TEST_F(StoreTogetherTest, AGroupIsPlacedInOrderWithTakenNamesNumberedAndEveryOtherItemStoredOnItsOwn) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FileInboundStorage>(StoreTogetherTest&)> make;
    };
    const Case cases[] = {
        {"exclusive renames", [](StoreTogetherTest& t) { return t.makeStorage<FileInboundStorage>(); }},
        {"no exclusive renames", [](StoreTogetherTest& t) { return t.makeStorage<RenamelessStorage>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage = c.make(*this);
        PosixFiles::createDirectory(destination);
        writeFile(destination + "/b.bin", "theirs");
        const Offer offer{TRANSFER,
                          {fileItem("a.bin", 3, 1600000000456), fileItem("b.bin", 4), plainItem(ItemKind::Text, 2),
                           fileItem("c.bin", 5), fileItem("a.bin", 5), fileItem("e.bin", 0)}};
        auto transfer = open(offer);
        // c.bin comes in two records, so it goes through its partial file; the rest wait in memory.
        arrive(*transfer, {{"one"}, {"ours"}, {"hi"}, {"thr", "ee"}, {"again"}, {}});
        loop.run(transfer->storeAll({0, 1, 2, 3, 4, 5}));

        EXPECT_EQ(readFile(destination + "/a.bin"), "one");
        EXPECT_EQ(PosixFiles::examine(destination + "/a.bin")->modifiedAt, 1600000000456);
        EXPECT_EQ(readFile(destination + "/b.bin"), "theirs");
        EXPECT_EQ(readFile(destination + "/b (1).bin"), "ours");
        EXPECT_EQ(readFile(destination + "/c.bin"), "three");
        EXPECT_EQ(readFile(destination + "/a (1).bin"), "again");
        EXPECT_EQ(readFile(destination + "/e.bin"), "");
        ASSERT_FALSE(delivery.texts().empty());
        EXPECT_EQ(delivery.texts().back().text, "hi");
        EXPECT_THAT(storedPaths(),
                    ElementsAre(destination + "/a.bin", destination + "/b (1).bin", destination + "/c.bin",
                                destination + "/a (1).bin", destination + "/e.bin"));
        for (const std::int32_t file : {0, 1, 3, 4, 5}) {
            EXPECT_FALSE(exists(part(file))) << file;
            EXPECT_FALSE(exists(placing(file))) << file;
            EXPECT_TRUE(exists(done(file))) << file;
        }
        EXPECT_EQ(loop.run(transfer->held()).size(), 5U);

        loop.run(transfer->end(InboundOutcome::Completed{}));
        std::filesystem::remove_all(destination);
        clearStored();
    }
}

TEST_F(StoreTogetherTest, AnItemThatFailsStopsTheGroupWithItsOwnFailureAndOnlyWhatIsPlacedIsReported) {
    PosixFiles::createDirectory(destination);
    writeFile(destination + "/b.bin", "theirs");
    for (std::int32_t n = 1; n <= FileInboundStorage::MAX_NUMBER; ++n) {
        writeFile(destination + "/b (" + std::to_string(n) + ").bin", "theirs");
    }
    const Offer offer{TRANSFER, {fileItem("a.bin", 1), fileItem("b.bin", 1), fileItem("c.bin", 1)}};
    auto transfer = open(offer);
    arrive(*transfer, {{"a"}, {"b"}, {"c"}});

    try {
        loop.run(transfer->storeAll({0, 1, 2}));
        ADD_FAILURE() << "no failure";
    } catch (const StorageException& e) {
        EXPECT_THAT(e.what(), HasSubstr("is taken"));
    }
    EXPECT_EQ(readFile(destination + "/a.bin"), "a");
    EXPECT_FALSE(exists(destination + "/c.bin"));
    EXPECT_THAT(storedPaths(), ElementsAre(destination + "/a.bin"));

    loop.run(transfer->end(InboundOutcome::Failed{core::protocol::message::ErrorCode::Storage, false}));
    EXPECT_THAT(PosixFiles::listDirectory(partials), IsEmpty());
    EXPECT_FALSE(exists(destination + "/c.bin"));
}

TEST_F(StoreTogetherTest, AProcessKilledAmidTheLinksLeavesWhatTheNextConnectionPlacesOrResumes) {
    struct Case {
        const char* name;
        std::int32_t killedAt;
        bool afterTheLink;
        std::vector<bool> placed;  // per item: done for the next connection, else held whole as a partial
    };
    const Case cases[] = {
        {"records written, no link made", 0, false, {false, false, false}},
        {"before the second link", 1, false, {true, false, false}},
        {"after the second link", 1, true, {true, true, false}},
        {"after the last link", 2, true, {true, true, true}},
    };
    const std::vector<std::string> contents = {"first", "second", "third"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Offer offer{TRANSFER, {fileItem("a.bin", 5), fileItem("b.bin", 6), fileItem("c.bin", 5)}};
        const std::string names[] = {"/a.bin", "/b.bin", "/c.bin"};
        {
            auto killed = makeStorage<KilledAtLink>();
            killed->doomed = destination + names[c.killedAt];
            killed->afterTheLink = c.afterTheLink;
            auto transfer = loop.run(killed->open(SENDER, offer, false));
            arrive(*transfer, {{contents[0]}, {contents[1]}, {contents[2]}});
            EXPECT_THROW(loop.run(transfer->storeAll({0, 1, 2})), Killed);
            // The process is gone: nothing more of this transfer runs.
        }
        const std::vector<std::string> reportedBefore = storedPaths();
        clearStored();

        auto resumed = open(offer, true);
        const std::vector<HeldItem> held = loop.run(resumed->held());
        ASSERT_EQ(held.size(), 3U);
        std::vector<std::string> expectedReported;
        for (std::int32_t i = 0; i < 3; ++i) {
            const auto at = static_cast<std::size_t>(i);
            expectedReported.push_back(destination + names[at]);
            if (c.placed[at]) {
                EXPECT_EQ(held[at], HeldItem(HeldDone{i})) << i;
                EXPECT_EQ(readFile(destination + names[at]), contents[at]) << i;
                continue;
            }
            // Its bytes are all held and its record is gone: the sender sends no more data and the
            // store places it as it would have.
            const auto* partial = std::get_if<HeldPartial>(&held[at]);
            ASSERT_NE(partial, nullptr) << i;
            EXPECT_EQ(partial->offset, static_cast<std::int64_t>(contents[at].size()));
            EXPECT_FALSE(exists(destination + names[at])) << i;
            EXPECT_FALSE(exists(placing(i))) << i;
            loop.run(resumed->begin(i, partial->offset));
            loop.run(resumed->store(i));
            EXPECT_EQ(readFile(destination + names[at]), contents[at]) << i;
        }
        // Each file is reported once: before the kill, by the next look at what is held, or by
        // its store after it.
        std::vector<std::string> reported = reportedBefore;
        for (const std::string& path : storedPaths()) reported.push_back(path);
        EXPECT_THAT(reported, UnorderedElementsAreArray(expectedReported));
        EXPECT_THAT(PosixFiles::listDirectory(destination), SizeIs(3));

        loop.run(resumed->end(InboundOutcome::Completed{}));
        std::filesystem::remove_all(destination);
        std::filesystem::remove_all(partials);
        clearStored();
    }
}

TEST_F(StoreTogetherTest, AStagedRecordThatACrashCutShortIsDroppedAndItsItemHeldWhole) {
    // Staged records are written without a flush, and no link is made before the flush: a crash
    // before it may leave a record missing or cut anywhere, even where what is left names a file.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& record)> cut;  // none: the record is gone
    };
    const Case cases[] = {
        {"gone", nullptr},
        {"empty", [](const std::string&) { return std::string(); }},
        {"cut in the inode", [](const std::string& record) { return record.substr(0, record.find('\n') - 1); }},
        {"cut to a stranger's name", [](const std::string& record) { return record.substr(0, record.size() - 4); }},
    };
    const std::vector<std::string> contents = {"first", "second", "third"};
    const std::string names[] = {"/a.bin", "/b.bin", "/c.bin"};
    const Offer offer{TRANSFER, {fileItem("a.bin", 5), fileItem("b.bin", 6), fileItem("c.bin", 5)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PosixFiles::createDirectory(destination);
        // Each as long as the item whose record names it once cut: only the inode tells them apart.
        const std::pair<const char*, const char*> strangers[] = {{"/a", "other"}, {"/b", "others"}, {"/c", "other"}};
        for (const auto& [name, content] : strangers) writeFile(destination + name, content);
        {
            auto killed = makeStorage<KilledAtLink>();
            killed->doomed = destination + names[0];
            auto transfer = loop.run(killed->open(SENDER, offer, false));
            arrive(*transfer, {{contents[0]}, {contents[1]}, {contents[2]}});
            EXPECT_THROW(loop.run(transfer->storeAll({0, 1, 2})), Killed);
        }
        for (std::int32_t i = 0; i < 3; ++i) {
            const std::string record = readFile(placing(i));
            ASSERT_EQ(record.substr(record.size() - 6), names[i]);
            std::filesystem::remove(placing(i));
            if (c.cut) writeFile(placing(i), c.cut(record));
        }

        auto resumed = open(offer, true);
        const std::vector<HeldItem> held = loop.run(resumed->held());
        ASSERT_EQ(held.size(), 3U);
        for (std::int32_t i = 0; i < 3; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const auto* partial = std::get_if<HeldPartial>(&held[at]);
            ASSERT_NE(partial, nullptr) << i;
            EXPECT_EQ(partial->offset, static_cast<std::int64_t>(contents[at].size())) << i;
            EXPECT_FALSE(exists(placing(i))) << i;
        }
        EXPECT_THAT(storedPaths(), IsEmpty());
        for (std::int32_t i = 0; i < 3; ++i) {
            loop.run(resumed->begin(i, static_cast<std::int64_t>(contents[static_cast<std::size_t>(i)].size())));
            loop.run(resumed->store(i));
        }
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(readFile(destination + names[i]), contents[i]) << i;
        for (const auto& [name, content] : strangers) EXPECT_EQ(readFile(destination + name), content);

        loop.run(resumed->end(InboundOutcome::Completed{}));
        std::filesystem::remove_all(destination);
        std::filesystem::remove_all(partials);
        clearStored();
    }
}

TEST_F(StoreTogetherTest, APlacingRecordCountsOnlyForTheItemItNamesAndOneWithoutANameStillCounts) {
    // The first item is linked when the process stops, the second not. What a crash leaves in the
    // second item's record may be an older record of the first, whose placement took effect: its
    // file is there, of the same size.
    struct Case {
        const char* name;
        /// The item whose record is replaced, and its new content made from the first item's record.
        std::int32_t replaced;
        std::function<std::string(const std::string& first)> left;
    };
    const Case cases[] = {
        {"another item's record", 1, [](const std::string& first) { return first; }},
        {"another transfer's record", 1,
         [](const std::string& first) {
             std::string record = first;
             const std::string mine = FileInboundStorage::transferKey(SENDER, TRANSFER);
             record.replace(record.find(mine), mine.size(), FileInboundStorage::transferKey(SENDER, OTHER_TRANSFER));
             return record;
         }},
        {"a record without a name, as written before records named their item", 0,
         [](const std::string& first) {
             return first.substr(0, first.find(' ', first.find(' ') + 1)) + "\n" + first.substr(first.find('\n') + 1);
         }},
    };
    const Offer offer{TRANSFER, {fileItem("a.bin", 5), fileItem("b.bin", 5)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto killed = makeStorage<KilledAtLink>();
            killed->doomed = destination + "/a.bin";
            killed->afterTheLink = true;
            auto transfer = loop.run(killed->open(SENDER, offer, false));
            arrive(*transfer, {{"first"}, {"other"}});
            EXPECT_THROW(loop.run(transfer->storeAll({0, 1})), Killed);
        }
        const std::string first = readFile(placing(0));
        std::filesystem::remove(placing(c.replaced));
        writeFile(placing(c.replaced), c.left(first));

        auto resumed = open(offer, true);
        const std::vector<HeldItem> held = loop.run(resumed->held());
        ASSERT_EQ(held.size(), 2U);
        EXPECT_EQ(held[0], HeldItem(HeldDone{0}));
        const auto* partial = std::get_if<HeldPartial>(&held[1]);
        ASSERT_NE(partial, nullptr);
        EXPECT_EQ(partial->offset, 5);
        EXPECT_FALSE(exists(placing(1)));
        EXPECT_THAT(storedPaths(), ElementsAre(destination + "/a.bin"));
        loop.run(resumed->begin(1, 5));
        loop.run(resumed->store(1));
        EXPECT_EQ(readFile(destination + "/a.bin"), "first");
        EXPECT_EQ(readFile(destination + "/b.bin"), "other");

        loop.run(resumed->end(InboundOutcome::Completed{}));
        std::filesystem::remove_all(destination);
        std::filesystem::remove_all(partials);
        clearStored();
    }
}

}  // namespace
}  // namespace twn::shared::files::testing
