/*
 * Reads an item's bytes whole into memory and checks whether a set of items is unchanged. Items
 * that share a group check are gathered into one call per group, and all the checks run together.
 */
#include "core/sender/OutboundItem.hpp"

#include "core/async/AllOf.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace twn::core::sender {

asio::awaitable<OutboundItem::Whole> OutboundItem::readWhole(std::int64_t offset, std::int64_t length) {
    Whole whole;
    // Sized to the full length up front, then trimmed to the bytes actually read.
    whole.bytes.resize(static_cast<std::size_t>(length));
    std::unique_ptr<ItemStream> stream = co_await open(offset);
    std::exception_ptr failure;
    std::size_t at = 0;
    try {
        while (at < whole.bytes.size()) {
            const std::int32_t count = co_await stream->read(std::span(whole.bytes).subspan(at));
            // END_OF_STREAM or zero stops early; the shorter result lets callers see that the
            // source ended before length.
            if (count <= 0) break;
            // A source that hands back more than asked for cannot make us send beyond the item.
            at += std::min(static_cast<std::size_t>(count), whole.bytes.size() - at);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The stream is closed before any failure is rethrown, so it is released on both paths.
    stream->close();
    if (failure) std::rethrow_exception(failure);
    whole.bytes.resize(at);
    whole.unchanged = co_await isUnchanged();
    co_return whole;
}

asio::awaitable<bool> OutboundItem::allUnchanged(const std::vector<std::shared_ptr<OutboundItem>>& items) {
    std::vector<std::pair<GroupCheck*, std::vector<OutboundItem*>>> groups;
    std::vector<asio::awaitable<bool>> checks;
    for (const auto& item : items) {
        GroupCheck* group = item->groupCheck();
        if (group == nullptr) {
            checks.push_back(item->isUnchanged());
            continue;
        }
        auto found = std::find_if(groups.begin(), groups.end(), [group](const auto& g) { return g.first == group; });
        // Groups are matched by pointer in order of first appearance, with a linear search.
        if (found == groups.end()) found = groups.insert(groups.end(), {group, {}});
        found->second.push_back(item.get());
    }
    for (auto& [group, members] : groups) checks.push_back(group->allUnchanged(std::move(members)));
    const std::vector<bool> unchanged = co_await async::allOf(std::move(checks));
    co_return std::all_of(unchanged.begin(), unchanged.end(), [](bool same) { return same; });
}

}  // namespace twn::core::sender
