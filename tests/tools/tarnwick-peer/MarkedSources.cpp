#include "MarkedSources.hpp"

#include <utility>

namespace twn::test::peer {

namespace {

using core::sender::ItemStream;
using core::sender::OutboundItem;

class MarkedStream final : public ItemStream {
public:
    MarkedStream(std::unique_ptr<ItemStream> inner, std::shared_ptr<MarkedSources> marks, std::size_t index,
                 std::int64_t position)
        : inner_(std::move(inner)), marks_(std::move(marks)), index_(index), position_(position) {}

    void close() noexcept override { inner_->close(); }

    asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
        const std::int32_t count = co_await inner_->read(buffer);
        if (count > 0) {
            position_ += count;
            co_await marks_->readTo(index_, position_);
        }
        co_return count;
    }

private:
    std::unique_ptr<ItemStream> inner_;
    std::shared_ptr<MarkedSources> marks_;
    std::size_t index_;
    std::int64_t position_;
};

/// Leaves out the inner source's group check: one knows only its own kind of source, and asks it
/// alone here.
class MarkedItem final : public OutboundItem {
public:
    MarkedItem(std::shared_ptr<OutboundItem> inner, std::shared_ptr<MarkedSources> marks, std::size_t index)
        : inner_(std::move(inner)), marks_(std::move(marks)), index_(index) {}

    asio::awaitable<bool> isUnchanged() override { co_return co_await inner_->isUnchanged(); }

    asio::awaitable<std::unique_ptr<ItemStream>> open(std::int64_t offset) override {
        std::unique_ptr<ItemStream> inner = co_await inner_->open(offset);
        co_return std::make_unique<MarkedStream>(std::move(inner), marks_, index_, offset);
    }

    asio::awaitable<Whole> readWhole(std::int64_t offset, std::int64_t length) override {
        Whole whole = co_await inner_->readWhole(offset, length);
        co_await marks_->readTo(index_, offset + static_cast<std::int64_t>(whole.bytes.size()));
        co_return whole;
    }

private:
    std::shared_ptr<OutboundItem> inner_;
    std::shared_ptr<MarkedSources> marks_;
    std::size_t index_;
};

}  // namespace

std::shared_ptr<MarkedSources> MarkedSources::mark(std::vector<shared::transfer::OutgoingContent>& items,
                                                   Triggers triggers) {
    // Unmarked sends keep their sources, group check included: a run of small files costs a trip
    // to the file threads per file without it.
    if (!triggers.holdAt && !triggers.cancelAt) return nullptr;
    auto marks = std::make_shared<MarkedSources>(items.size(), triggers);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].source = std::make_shared<MarkedItem>(std::move(items[i].source), marks, i);
    }
    return marks;
}

void MarkedSources::actWith(Act act) {
    act_ = std::move(act);
    acting_.complete();
}

asio::awaitable<void> MarkedSources::readTo(std::size_t index, std::int64_t position) {
    std::int64_t& reached = positions_.at(index);
    if (position <= reached) co_return;
    bytes_ += position - reached;
    reached = position;
    const std::int64_t bytes = bytes_;
    for (const ByteTriggers::Action action : due_.reached(bytes)) {
        co_await acting_.wait();
        co_await act_(action, bytes);
    }
}

}  // namespace twn::test::peer
