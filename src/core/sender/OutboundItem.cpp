#include "core/sender/OutboundItem.hpp"

#include <algorithm>
#include <span>

namespace twn::core::sender {

asio::awaitable<OutboundItem::Whole> OutboundItem::readWhole(std::int64_t offset, std::int64_t length) {
    Whole whole;
    whole.bytes.resize(static_cast<std::size_t>(length));
    std::unique_ptr<ItemStream> stream = co_await open(offset);
    std::exception_ptr failure;
    std::size_t at = 0;
    try {
        while (at < whole.bytes.size()) {
            const std::int32_t count = co_await stream->read(std::span(whole.bytes).subspan(at));
            if (count <= 0) break;
            // A source that hands back more than asked for cannot make us send beyond the item.
            at += std::min(static_cast<std::size_t>(count), whole.bytes.size() - at);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    stream->close();
    if (failure) std::rethrow_exception(failure);
    whole.bytes.resize(at);
    whole.unchanged = co_await isUnchanged();
    co_return whole;
}

}  // namespace twn::core::sender
