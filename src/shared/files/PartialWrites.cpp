#include "shared/files/PartialWrites.hpp"

#include "core/async/Offload.hpp"

#include <utility>

#include <asio/this_coro.hpp>

namespace twn::shared::files {

PartialWrites::PartialWrites(asio::thread_pool& io, Writer writer) : io_(io), writer_(std::move(writer)) {}

asio::awaitable<void> PartialWrites::write(std::span<const std::uint8_t> bytes) {
    co_await makeRoom();
    std::vector<std::uint8_t> buffer = takeSpare();
    buffer.assign(bytes.begin(), bytes.end());
    queue(std::move(buffer));
}

asio::awaitable<void> PartialWrites::writeBuffer(std::vector<std::uint8_t>& bytes) {
    co_await makeRoom();
    queue(std::exchange(bytes, takeSpare()));
}

asio::awaitable<void> PartialWrites::makeRoom() {
    while (queued_.size() >= DEPTH) {
        const core::async::TaskHandle<void> oldest = queued_.front();
        queued_.pop_front();
        co_await oldest.join();
    }
    if (!scope_) scope_.emplace(co_await asio::this_coro::executor, core::async::TaskScope::Kind::Supervisor);
}

std::vector<std::uint8_t> PartialWrites::takeSpare() {
    std::vector<std::uint8_t> buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    return buffer;
}

void PartialWrites::queue(std::vector<std::uint8_t> bytes) {
    std::optional<core::async::TaskHandle<void>> previous;
    if (!queued_.empty()) previous = queued_.back();
    queued_.push_back(scope_->launch(writeAfter(std::move(previous), std::move(bytes))));
}

asio::awaitable<void> PartialWrites::writeAfter(std::optional<core::async::TaskHandle<void>> previous,
                                                std::vector<std::uint8_t> bytes) {
    // A write after a failed one would leave a hole in the file: it fails the same way unwritten.
    if (previous) co_await previous->join();
    // The frame keeps `bytes` while the file thread writes them.
    auto work = [this, &bytes] { writer_(bytes); };
    co_await core::async::offload(io_, std::move(work));
    if (spare_.size() < DEPTH) spare_.push_back(std::move(bytes));
}

asio::awaitable<void> PartialWrites::finish() {
    while (!queued_.empty()) {
        const core::async::TaskHandle<void> oldest = queued_.front();
        queued_.pop_front();
        co_await oldest.join();
    }
}

asio::awaitable<void> PartialWrites::close() {
    for (const auto& queued : queued_) co_await queued.wait();
    queued_.clear();
    if (scope_) co_await scope_->close();
}

}  // namespace twn::shared::files
