#include "shared/files/PartialWrites.hpp"

#include <utility>

#include <asio/post.hpp>

namespace twn::shared::files {

PartialWrites::PartialWrites(asio::thread_pool& io, Writer writer) : io_(io), writer_(std::move(writer)) {}

template <class Done>
asio::awaitable<void> PartialWrites::waitUntil(Done done) {
    for (;;) {
        std::shared_ptr<core::async::Signal> ended;
        {
            const std::scoped_lock lock(queue_.mutex);
            if (done()) co_return;
            if (!queue_.ended) queue_.ended = std::make_shared<core::async::Signal>();
            ended = queue_.ended;
        }
        co_await ended->wait();
    }
}

asio::awaitable<void> PartialWrites::makeRoom() {
    co_await waitUntil([this] {
        if (queue_.failure) std::rethrow_exception(queue_.failure);
        // A record counts once, waiting or being written. A drain that has not taken its record yet is
        // no write of its own: the next record is queued while the file thread wakes, and that thread
        // goes on to it without sleeping in between.
        return queue_.waiting.size() + (queue_.writing ? 1 : 0) < DEPTH;
    });
}

asio::awaitable<void> PartialWrites::write(std::span<const std::uint8_t> bytes) {
    co_await makeRoom();
    std::vector<std::uint8_t> buffer;
    {
        const std::scoped_lock lock(queue_.mutex);
        if (!queue_.spare.empty()) {
            buffer = std::move(queue_.spare.back());
            queue_.spare.pop_back();
        }
    }
    buffer.assign(bytes.begin(), bytes.end());
    (void)queue(std::move(buffer));
}

asio::awaitable<void> PartialWrites::writeBuffer(std::vector<std::uint8_t>& bytes) {
    co_await makeRoom();
    bytes = queue(std::move(bytes));
}

std::vector<std::uint8_t> PartialWrites::queue(std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> spent;
    bool start = false;
    {
        const std::scoped_lock lock(queue_.mutex);
        queue_.waiting.push_back(std::move(bytes));
        if (!queue_.spare.empty()) {
            spent = std::move(queue_.spare.back());
            queue_.spare.pop_back();
        }
        start = !std::exchange(queue_.draining, true);
    }
    if (start) asio::post(io_, [this] { drain(); });
    return spent;
}

void PartialWrites::drain() {
    std::unique_lock lock(queue_.mutex);
    while (!queue_.waiting.empty()) {
        std::vector<std::uint8_t> bytes = std::move(queue_.waiting.front());
        queue_.waiting.pop_front();
        queue_.writing = true;
        // A write after a failed one would leave a hole in the file: it is dropped unwritten.
        const bool write = !queue_.failure;
        lock.unlock();
        std::exception_ptr failure;
        if (write) {
            try {
                writer_(bytes);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        queue_.writing = false;
        if (failure) queue_.failure = failure;
        if (queue_.spare.size() < DEPTH) queue_.spare.push_back(std::move(bytes));
        if (queue_.ended) std::exchange(queue_.ended, nullptr)->complete();
    }
    queue_.draining = false;
    // The caller may destroy this once it sees the queue idle: nothing of it is touched after the
    // signal below, which the waiter's own reference keeps alive.
    std::shared_ptr<core::async::Signal> ended = std::exchange(queue_.ended, nullptr);
    lock.unlock();
    if (ended) ended->complete();
}

// Once every write has ended, a failure is told once: the writes after it were dropped, and the
// next item's writes start afresh.
asio::awaitable<void> PartialWrites::finish() {
    co_await waitUntil([this] {
        const bool idle = queue_.waiting.empty() && !queue_.draining;
        if (idle && queue_.failure) std::rethrow_exception(std::exchange(queue_.failure, nullptr));
        return idle;
    });
}

asio::awaitable<void> PartialWrites::close() {
    co_await waitUntil([this] {
        const bool idle = queue_.waiting.empty() && !queue_.draining;
        if (idle) queue_.failure = nullptr;
        return idle;
    });
}

}  // namespace twn::shared::files
