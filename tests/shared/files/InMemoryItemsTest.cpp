// Small file items that come in one record wait in memory for their store, which writes and places
// them in one go: what ends on disk must be what the partial file would have given.

#include "core/admission/StorageException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/files/StorageFixture.hpp"

#include <gmock/gmock.h>

namespace twn::shared::files::testing {
namespace {

using core::admission::InboundOutcome;
using core::protocol::message::HeldDone;
using core::protocol::message::HeldItem;
using core::protocol::message::HeldPartial;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The largest item kept in memory: an item of exactly ITEM bytes in one record gets no partial
// file before its store, one of ITEM + 1 bytes does.
constexpr std::int64_t ITEM = FileInboundStorage::IN_MEMORY_ITEM;
// The memory shared by the items waiting for their stores: only the first WINDOW / ITEM items of
// ITEM bytes fit, and every later one goes to its partial file.
constexpr std::int64_t WINDOW = FileInboundStorage::IN_MEMORY_WINDOW;

// The size is cast because the items' sizes are signed 64-bit and a string's length is not.
std::string contentOf(std::int64_t size, char fill) {
    return std::string(static_cast<std::size_t>(size), fill);
}

class InMemoryItemsTest : public StorageFixture {
public:
    static bool exists(const std::string& path) { return PosixFiles::examineEntry(path).has_value(); }

    // The whole content goes as one record from offset 0, the only way an item can wait in memory;
    // a shorter first record sends it to disk.
    void beginAndAppend(core::admission::InboundTransfer& transfer, std::int32_t index, const std::string& content) {
        loop.run(transfer.begin(index, 0));
        const auto bytes = bytesOf(content);
        loop.run(transfer.append(bytes));
    }
};

TEST_F(InMemoryItemsTest, ItemsUpToTheLimitInOneRecordReachTheDiskOnlyWhenStoredAndArePlacedWhole) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::int64_t firstRecord;
        bool partBeforeStore;
    };
    // The last case is small, yet its first record of 2 bytes out of 6 makes its partial file
    // exist before the store.
    const Case cases[] = {
        {"empty", 0, 0, false},
        {"one byte", 1, 1, false},
        {"at the limit", ITEM, ITEM, false},
        {"past the limit", ITEM + 1, ITEM + 1, true},
        {"in two records", 6, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = contentOf(c.size, 'a');
        // The offer's modification time must reach the placed file whether it was written from
        // memory or from its partial file.
        auto transfer = open(Offer{TRANSFER, {fileItem("f.bin", c.size, 1600000000456)}});
        const auto split = static_cast<std::size_t>(c.firstRecord);
        beginAndAppend(*transfer, 0, content.substr(0, split));
        EXPECT_EQ(exists(part(0)), c.partBeforeStore);
        if (split < content.size()) {
            const auto rest = bytesOf(content.substr(split));
            loop.run(transfer->append(rest));
        }

        // The store writes and places the item; afterwards neither a partial file nor a placing
        // record may be left, and the item is held as done.
        loop.run(transfer->store(0));
        const std::string placed = destination + "/f.bin";
        EXPECT_EQ(readFile(placed), content);
        EXPECT_EQ(PosixFiles::examine(placed)->modifiedAt, 1600000000456);
        EXPECT_THAT(storedPaths(), ElementsAre(placed));
        EXPECT_FALSE(exists(part(0)));
        EXPECT_FALSE(exists(placing(0)));
        EXPECT_THAT(loop.run(transfer->held()), ElementsAre(HeldItem(HeldDone{0})));

        // The placed file and the reports are cleared so the next case finds "f.bin" free and
        // storedPaths empty; the fixture guards stored with storedMutex.
        loop.run(transfer->end(InboundOutcome::Completed{}));
        PosixFiles::deleteFile(placed);
        std::lock_guard lock(storedMutex);
        stored.clear();
    }
}

TEST_F(InMemoryItemsTest, PastTheWindowItemsGoThroughTheirPartialFilesAndAllArePlacedInOrder) {
    // The stores lag behind, as they do on a slow disk: every item is begun before the first store.
    const auto count = static_cast<std::int32_t>(WINDOW / ITEM) + 2;
    Offer offer{TRANSFER, {}};
    for (std::int32_t i = 0; i < count; ++i) offer.items.push_back(fileItem("f" + std::to_string(i), ITEM));
    auto transfer = open(offer);
    for (std::int32_t i = 0; i < count; ++i) {
        beginAndAppend(*transfer, i, contentOf(ITEM, static_cast<char>('a' + i)));
        // With WINDOW / ITEM equal to n, items 0 to n - 1 stay in memory and items n and n + 1 are
        // on disk.
        EXPECT_EQ(exists(part(i)), i >= WINDOW / ITEM) << "item " << i;
    }
    for (std::int32_t i = 0; i < count; ++i) loop.run(transfer->store(i));

    std::vector<std::string> expected;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string placed = destination + "/f" + std::to_string(i);
        EXPECT_EQ(readFile(placed), contentOf(ITEM, static_cast<char>('a' + i))) << "item " << i;
        expected.push_back(placed);
    }
    // Memory and disk items mixed, the reports still follow the order of the stores.
    EXPECT_EQ(storedPaths(), expected);

    // Stored items free their room: the next small item is kept in memory again.
    offer.items.push_back(fileItem("last", 3));
    // Opened to resume the same transfer, with one more item of 3 bytes at index count.
    auto next = open(offer, true);
    beginAndAppend(*next, count, "end");
    EXPECT_FALSE(exists(part(count)));
    loop.run(next->end(InboundOutcome::Completed{}));
}

TEST_F(InMemoryItemsTest, ALostConnectionHoldsWhatWasInMemoryAndNothingIsReportedReceived) {
    const Offer offer{TRANSFER, {fileItem("a", 4), fileItem("b", 6), fileItem("c", 8)}};
    auto transfer = open(offer);
    // Item 0 has all its 4 bytes; item 1 has 3 of its 6; item 2 is never begun, so it is not held.
    beginAndAppend(*transfer, 0, "abcd");  // whole, but its store never ran
    beginAndAppend(*transfer, 1, "xyz");   // half: on disk at once
    EXPECT_TRUE(exists(part(1)));
    EXPECT_FALSE(exists(part(0)));
    loop.run(transfer->end(InboundOutcome::ConnectionLost{}));

    EXPECT_THAT(storedPaths(), IsEmpty());
    EXPECT_THAT(PosixFiles::listDirectory(destination), IsEmpty());
    auto resumed = open(offer, true);
    const auto held = loop.run(resumed->held());
    ASSERT_EQ(held.size(), 2U);
    // The item that was whole in memory is held as a partial at its full length, not as done,
    // since its store never ran.
    EXPECT_EQ(std::get<HeldPartial>(held[0]).offset, 4);
    EXPECT_EQ(std::get<HeldPartial>(held[1]).offset, 3);

    // The held start is resumed on disk and completed to the whole item.
    loop.run(resumed->begin(1, 3));
    const auto rest = bytesOf("uvw");
    loop.run(resumed->append(rest));
    loop.run(resumed->store(1));
    EXPECT_EQ(readFile(destination + "/b"), "xyzuvw");
    loop.run(resumed->end(InboundOutcome::Completed{}));
}

TEST_F(InMemoryItemsTest, AnyOtherEndLeavesNothingOfTheItemsInMemory) {
    const Offer offer{TRANSFER, {fileItem("a", 4)}};
    auto transfer = open(offer);
    beginAndAppend(*transfer, 0, "abcd");
    // A cancel, unlike a lost connection, keeps nothing: the item in memory is dropped and no
    // partial file is written for it.
    loop.run(transfer->end(InboundOutcome::Cancelled{false}));
    EXPECT_THAT(PosixFiles::listDirectory(partials), IsEmpty());
    EXPECT_THAT(PosixFiles::listDirectory(destination), IsEmpty());
    EXPECT_THAT(storedPaths(), IsEmpty());
}

}  // namespace
}  // namespace twn::shared::files::testing
