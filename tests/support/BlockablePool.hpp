#pragma once
// A one-thread pool for file work that a test can stop: while blocked, work handed to it waits in
// its queue, so a test can cancel a caller whose file work has not begun yet.

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <future>
#include <memory>
#include <mutex>

namespace twn::test {

class BlockablePool {
public:
    BlockablePool() = default;
    BlockablePool(const BlockablePool&) = delete;
    BlockablePool& operator=(const BlockablePool&) = delete;
    ~BlockablePool() {
        release();
        pool.join();
    }

    /// Work handed to the pool from now on waits until `release`.
    void block() {
        std::lock_guard lock(mutex_);
        gate_ = std::make_shared<std::promise<void>>();
        asio::post(pool, [opened = gate_->get_future().share()] { opened.wait(); });
    }
    /// Lets the waiting work run. Does nothing when not blocked.
    void release() {
        std::lock_guard lock(mutex_);
        if (gate_) gate_->set_value();
        gate_.reset();
    }

    asio::thread_pool pool{1};

private:
    std::mutex mutex_;
    std::shared_ptr<std::promise<void>> gate_;
};

}  // namespace twn::test
