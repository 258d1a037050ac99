#include "MarkedStorage.hpp"

#include <map>
#include <utility>
#include <variant>
#include <vector>

namespace twn::test::peer {

namespace {

using core::admission::InboundTransfer;
using core::protocol::DeviceId;
using core::protocol::message::Offer;
using core::protocol::message::TransferId;

/// Counts what the receiver counts: the bytes held before the Accept, a resumed item's offset, and
/// each record appended.
class MarkedTransfer final : public InboundTransfer {
public:
    MarkedTransfer(std::shared_ptr<InboundTransfer> inner, DeviceId sender, Offer offer, Triggers triggers,
                   std::shared_ptr<MarkedStorage::Act> act)
        : inner_(std::move(inner)),
          sender_(std::move(sender)),
          offer_(std::move(offer)),
          due_(triggers),
          act_(std::move(act)) {}

    core::async::Stream<bool> pausedHere() override { return inner_->pausedHere(); }

    asio::awaitable<void> append(std::span<const std::uint8_t> bytes) override {
        co_await inner_->append(bytes);
        co_await counted(static_cast<std::int64_t>(bytes.size()));
    }

    asio::awaitable<void> appendBuffer(std::vector<std::uint8_t>& bytes) override {
        // The inner transfer may leave another buffer in `bytes`.
        const auto size = static_cast<std::int64_t>(bytes.size());
        co_await inner_->appendBuffer(bytes);
        co_await counted(size);
    }

    asio::awaitable<void> begin(std::int32_t index, std::int64_t offset) override {
        co_await inner_->begin(index, offset);
        const auto held = partials_.find(index);
        co_await counted(offset - (held == partials_.end() ? 0 : held->second));
    }

    asio::awaitable<void> end(core::admission::InboundOutcome outcome) override {
        co_await inner_->end(std::move(outcome));
    }

    asio::awaitable<std::vector<core::protocol::message::HeldItem>> held() override {
        std::vector<core::protocol::message::HeldItem> held = co_await inner_->held();
        std::int64_t bytes = 0;
        for (const auto& item : held) {
            if (const auto* partial = std::get_if<core::protocol::message::HeldPartial>(&item)) {
                partials_[partial->index] = partial->offset;
                bytes += partial->offset;
            } else {
                bytes += offer_.items.at(static_cast<std::size_t>(item.itemIndex())).size;
            }
        }
        co_await counted(bytes);
        co_return held;
    }

    asio::awaitable<void> pausedBySender(bool paused) override { co_await inner_->pausedBySender(paused); }
    asio::awaitable<void> store(std::int32_t index) override { co_await inner_->store(index); }
    asio::awaitable<void> storeAll(std::vector<std::int32_t> indexes) override {
        co_await inner_->storeAll(std::move(indexes));
    }

private:
    asio::awaitable<void> counted(std::int64_t more) {
        bytes_ += more;
        for (const ByteTriggers::Action action : due_.reached(bytes_)) {
            if (*act_) co_await (*act_)(sender_, offer_.transferId, action, bytes_);
        }
    }

    std::shared_ptr<InboundTransfer> inner_;
    DeviceId sender_;
    Offer offer_;
    ByteTriggers due_;
    std::shared_ptr<MarkedStorage::Act> act_;
    std::map<std::int32_t, std::int64_t> partials_;
    std::int64_t bytes_ = 0;
};

}  // namespace

asio::awaitable<void> MarkedStorage::deleteOrphans(std::set<core::admission::InboundTransferKey> inProgress) {
    co_await inner_->deleteOrphans(std::move(inProgress));
}

asio::awaitable<void> MarkedStorage::discard(DeviceId sender, TransferId transferId) {
    co_await inner_->discard(std::move(sender), std::move(transferId));
}

asio::awaitable<core::admission::Room> MarkedStorage::roomFor(DeviceId sender, Offer offer) {
    co_return co_await inner_->roomFor(std::move(sender), std::move(offer));
}

asio::awaitable<void> MarkedStorage::movePartial(DeviceId sender, TransferId from, std::int32_t fromIndex,
                                                 TransferId to, std::int32_t toIndex) {
    co_await inner_->movePartial(std::move(sender), std::move(from), fromIndex, std::move(to), toIndex);
}

asio::awaitable<std::shared_ptr<InboundTransfer>> MarkedStorage::open(DeviceId sender, Offer offer, bool resume) {
    std::shared_ptr<InboundTransfer> inner = co_await inner_->open(sender, offer, resume);
    co_return std::make_shared<MarkedTransfer>(std::move(inner), std::move(sender), std::move(offer), triggers_, act_);
}

asio::awaitable<std::map<std::int32_t, std::int64_t>> MarkedStorage::partials(DeviceId sender, TransferId transferId) {
    co_return co_await inner_->partials(std::move(sender), std::move(transferId));
}

}  // namespace twn::test::peer
