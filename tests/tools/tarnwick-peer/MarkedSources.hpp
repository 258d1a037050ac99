#pragma once
// The sending peer's sources: the real ones, with one transfer's bytes counted as the sender reads
// them. When the count reaches the --hold-at or --cancel-at mark the action runs before the read
// returns, so the sender takes it before it can write the bytes that end the transfer, however fast
// the transfer runs; a mark read from the published progress, which is coalesced, could come after
// the end. The sender reads a little ahead of what it has written, so the count says what was read,
// not what went out: an action may come a block or two early, never after the end.

#include "ByteTriggers.hpp"
#include "core/async/Signal.hpp"
#include "shared/transfer/OutgoingContent.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace twn::test::peer {

class MarkedSources {
public:
    /// Runs the action that a count made due; the read that reached it waits for it.
    using Act = std::function<asio::awaitable<void>(ByteTriggers::Action action, std::int64_t bytes)>;

    /// The marks of a transfer of `items`, whose sources are replaced by counted ones; none when
    /// `triggers` set no mark, and the sources stay as they are.
    [[nodiscard]] static std::shared_ptr<MarkedSources> mark(std::vector<shared::transfer::OutgoingContent>& items,
                                                             Triggers triggers);

    MarkedSources(std::size_t items, Triggers triggers) : due_(triggers), positions_(items, 0) {}

    /// Set once the transfer exists; a mark reached before then waits for it.
    void actWith(Act act);

    /// Item `index` was read up to `position`: what it adds to the count, and any action due.
    [[nodiscard]] asio::awaitable<void> readTo(std::size_t index, std::int64_t position);

private:
    ByteTriggers due_;
    Act act_;
    core::async::Signal acting_;
    // How far each item has been read: a resumed item is read again from its start to check what the
    // receiver holds, and from its held offset after a reconnection, neither of which adds to the count.
    std::vector<std::int64_t> positions_;
    std::int64_t bytes_ = 0;
};

}  // namespace twn::test::peer
