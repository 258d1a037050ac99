#pragma once
// The small items to come, read ahead of the channel: each in one step of its source (open, read,
// check) and several at once, so a run of small files costs the channel no wait per file and the
// file threads work side by side. At most WINDOW_ITEMS items and WINDOW_BYTES bytes are held at
// once, read or being read.

#include "core/async/TaskScope.hpp"
#include "core/sender/OutboundItem.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/ResumePlan.hpp"

#include <cstddef>
#include <cstdint>
#include <map>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace twn::core::sender {

class SmallItemsAhead {
public:
    static constexpr std::size_t WINDOW_ITEMS = 32;
    static constexpr std::int64_t WINDOW_BYTES = 4 * 1024 * 1024;

    /// Reads ahead the items `plan` leaves to send with at most `largest` bytes left from their
    /// start. `transfer` and `plan` must outlive `close`.
    SmallItemsAhead(asio::any_io_executor executor, OutboundTransfer& transfer, const ResumePlan& plan,
                    std::int64_t largest);
    SmallItemsAhead(const SmallItemsAhead&) = delete;
    SmallItemsAhead& operator=(const SmallItemsAhead&) = delete;
    /// `close` must have ended.
    ~SmallItemsAhead() = default;

    /// Whether item `index` is one of those read ahead.
    [[nodiscard]] bool covers(std::size_t index) const;

    /// Item `index`'s bytes and check, as `OutboundItem::readWhole` gives them; covered items are taken
    /// in increasing order, each once. Fails as `readWhole` does.
    [[nodiscard]] asio::awaitable<OutboundItem::Whole> take(std::size_t index);

    /// Cancels the reading still under way and waits for it to end.
    [[nodiscard]] asio::awaitable<void> close();

private:
    [[nodiscard]] std::int64_t lengthOf(std::size_t index) const;
    /// Starts reading from `next_` on until the window is full.
    void fill();

    OutboundTransfer& transfer_;
    const ResumePlan& plan_;
    std::int64_t largest_;
    std::size_t next_ = 0;
    std::int64_t held_ = 0;
    std::map<std::size_t, async::TaskHandle<OutboundItem::Whole>> reading_;
    async::TaskScope scope_;
};

}  // namespace twn::core::sender
