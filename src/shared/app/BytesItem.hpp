#pragma once
// The source of an item sent from memory (a text, a phone notification): bytes that never change
// under a send, so it never fails and any number of streams may read it at once.

#include "core/sender/ItemStream.hpp"
#include "core/sender/OutboundItem.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class BytesItem final : public core::sender::OutboundItem {
public:
    explicit BytesItem(std::vector<std::uint8_t> bytes);

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return *bytes_; }

    /// Always true: memory does not change under a send.
    asio::awaitable<bool> isUnchanged() override;
    /// A new stream from `offset` (0 to the item's size; anything else is misuse and throws
    /// std::invalid_argument). Streams share the bytes and may outlive the item.
    asio::awaitable<std::unique_ptr<core::sender::ItemStream>> open(std::int64_t offset) override;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace twn::shared::app
