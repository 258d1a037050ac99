/*
 * Default behaviours of InboundTransfer for storages that override only the required calls: no
 * local hold, buffers appended by copy, sender holds ignored and batch stores done one item at a
 * time.
 */
#include "core/admission/InboundTransfer.hpp"

#include <memory>
#include <optional>

namespace twn::core::admission {
namespace {

/// One `false`, then the end.
class NeverHeld final : public async::StreamSource<bool> {
public:
    asio::awaitable<std::optional<bool>> next() override {
        // A second call ends the stream, so a collector sees exactly one false.
        if (given_) co_return std::nullopt;
        given_ = true;
        co_return false;
    }

private:
    bool given_ = false;
};

}  // namespace

async::Stream<bool> InboundTransfer::pausedHere() {
    return async::Stream<bool>(std::make_shared<NeverHeld>());
}

asio::awaitable<void> InboundTransfer::appendBuffer(std::vector<std::uint8_t>& bytes) {
    co_await append(bytes);
}

asio::awaitable<void> InboundTransfer::pausedBySender(bool) {
    co_return;
}

asio::awaitable<void> InboundTransfer::storeAll(std::vector<std::int32_t> indexes) {
    for (const std::int32_t index : indexes) co_await store(index);
}

}  // namespace twn::core::admission
