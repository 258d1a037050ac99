/*
 * Tests the reader that opens the small items coming after the one being taken ahead of time.
 * Sources builds a transfer of in-memory items plus a resume plan that marks some items done.
 * openedAfterFirst takes one item inside withCleanup so the reader is always closed, then reports
 * which items had been opened by then. The cases check the window counted in items and in bytes,
 * and the skipping of large and done items. They also check that each item's bytes or open failure
 * come back only when that item is taken.
 */
#include "core/sender/SmallItemsAhead.hpp"
#include "core/sender/SourceException.hpp"
#include "support/LoopTest.hpp"
#include "support/MemoryItem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace twn::core::sender {
namespace {

namespace message = protocol::message;

// size is in bytes; done marks the item as already sent in the resume plan; failOpen makes opening
// the item fail.
struct Source {
    std::size_t size;
    bool done = false;
    bool failOpen = false;
};

// A transfer of one memory item per source and the plan that skips the done ones.
struct Sources {
    // Each item gets its own byte pattern, seeded by its index plus one, so bytes handed back for
    // the wrong item fail the comparison.
    explicit Sources(const std::vector<Source>& sources) {
        std::vector<message::OfferItem> offered;
        std::vector<std::shared_ptr<OutboundItem>> bases;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            auto item = std::make_shared<test::MemoryItem>(
                test::MemoryItem::pattern(sources[i].size, static_cast<std::uint8_t>(i + 1)));
            item->failOpen = sources[i].failOpen;
            items.push_back(item);
            bases.push_back(item);
            offered.push_back(message::OfferItem{message::ItemKind::File, static_cast<std::int64_t>(sources[i].size),
                                                 "f.bin", std::nullopt, std::nullopt});
            // Every item starts at offset zero; only the done flag differs between them.
            plan.offsets.push_back(0);
            plan.done.push_back(sources[i].done);
        }
        transfer = std::make_unique<OutboundTransfer>(
            message::Offer{message::TransferId("0123456789abcdef0123456789abcdef"), std::move(offered)},
            std::move(bases));
    }

    // An item counts as opened if it was opened at least once, whether or not its stream is still
    // open.
    [[nodiscard]] std::vector<std::size_t> opened() const {
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]->opens > 0) indexes.push_back(i);
        }
        return indexes;
    }

    std::vector<std::shared_ptr<test::MemoryItem>> items;
    std::unique_ptr<OutboundTransfer> transfer;
    ResumePlan plan;
};

class SmallItemsAheadTest : public test::LoopTest {};

// Takes `first`, then answers which items had been opened by then.
asio::awaitable<std::vector<std::size_t>> openedAfterFirst(Sources& sources, std::int64_t largest, std::size_t first) {
    // In these cases items larger than largest are not read ahead, for example the 1000-byte items
    // against a limit of 100.
    SmallItemsAhead ahead(co_await asio::this_coro::executor, *sources.transfer, sources.plan, largest);
    auto taking = [](SmallItemsAhead& ahead, Sources& sources,
                     std::size_t first) -> asio::awaitable<std::vector<std::size_t>> {
        (void)co_await ahead.take(first);
        co_return sources.opened();
    };
    // close() is obtained before taking starts and handed to withCleanup, so the reader is closed
    // even when take throws.
    auto closing = ahead.close();
    co_return co_await async::withCleanup(taking(ahead, sources, first), std::move(closing));
}

TEST_F(SmallItemsAheadTest, ReadsTheSmallItemsToComeWithinItsWindowAndSkipsTheOthers) {
    constexpr std::size_t MIB = 1024 * 1024;
    // Eight more tiny items than the window holds, so the window, not the end of the list, stops
    // the reading ahead.
    constexpr std::size_t many = SmallItemsAhead::WINDOW_ITEMS + 8;
    struct Case {
        const char* name;
        std::vector<Source> sources;
        std::int64_t largest;
        std::size_t first;
        std::vector<std::size_t> opened;
    };
    std::vector<Source> tiny(many, Source{10});
    // Expected result: the taken item 0 plus a full window after it, which is indexes 0 through
    // WINDOW_ITEMS.
    std::vector<std::size_t> window(SmallItemsAhead::WINDOW_ITEMS + 1);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = i;
    // With eight 1 MiB items, only the taken one and four more are opened. With limit 100, the
    // 1000-byte items and the done item 2 are skipped, leaving 0, 3 and 5. Taking item 2 reads
    // ahead from there, so items 0 and 1 stay closed.
    const Case cases[] = {
        // The one taken leaves its place in the window to the next.
        {"more items than the window", tiny, 100, 0, window},
        {"a byte window of four", std::vector<Source>(8, Source{MIB}), 2 * MIB, 0, {0, 1, 2, 3, 4}},
        {"one item larger than the byte window", {{5 * MIB}, {10}}, 8 * MIB, 0, {0, 1}},
        {"large and done items skipped", {{10}, {1000}, {10, true}, {10}, {1000}, {10}}, 100, 0, {0, 3, 5}},
        {"taking starts at the first item taken", {{10, true}, {1000}, {10}, {10}}, 100, 2, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sources sources(c.sources);
        EXPECT_EQ(run(openedAfterFirst(sources, c.largest, c.first)), c.opened);
        // Once the reader is closed, no stream is left open, whatever was read ahead.
        for (const auto& item : sources.items) EXPECT_EQ(item->openStreams, 0);
    }
}

TEST_F(SmallItemsAheadTest, GivesEachItemsBytesInOrderAndAFailureOnlyAtItsOwnTurn) {
    // Item 1 is empty, item 2 fails to open, and item 4 at 5000 bytes exceeds the 100-byte limit.
    Sources sources({{10}, {0}, {20, false, true}, {30}, {5000}, {40}});
    // Item 3 reports itself changed, so the Whole taken for it must carry unchanged=false.
    sources.items[3]->unchanged = false;
    auto body = [](Sources& sources) -> asio::awaitable<void> {
        SmallItemsAhead ahead(co_await asio::this_coro::executor, *sources.transfer, sources.plan, 100);
        auto taking = [](SmallItemsAhead& ahead, Sources& sources) -> asio::awaitable<void> {
            for (std::size_t i = 0; i < sources.items.size(); ++i) {
                SCOPED_TRACE(i);
                // Only item 4 lies outside what the reader covers, so the test skips taking it.
                if (!ahead.covers(i)) {
                    EXPECT_EQ(i, 4U);
                    continue;
                }
                if (i == 2) {
                    // Item 2's open failure surfaces as SourceException only when item 2 itself is
                    // taken. Taking items 0 and 1 is not disturbed by it.
                    EXPECT_THROW((void)co_await ahead.take(i), SourceException);
                    continue;
                }
                const OutboundItem::Whole whole = co_await ahead.take(i);
                EXPECT_EQ(whole.bytes, sources.items[i]->bytes_);
                EXPECT_EQ(whole.unchanged, i != 3);
            }
        };
        auto closing = ahead.close();
        co_await async::withCleanup(taking(ahead, sources), std::move(closing));
    };
    run(body(sources));
    for (const auto& item : sources.items) {
        EXPECT_EQ(item->openStreams, 0);
        // Reading ahead opens each item at most once, and taking an item that was read ahead does
        // not open it again.
        EXPECT_LE(item->opens, 1);
    }
}

}  // namespace
}  // namespace twn::core::sender
