#pragma once
// The core's one executor and the thread that runs it, with the thread pool that blocking work is
// offloaded to. Other threads (the UI, platform callbacks) reach the core only by posting.

#include <functional>
#include <future>
#include <thread>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace twn::core::async {

class CoreLoop {
public:
    static constexpr std::size_t OFFLOAD_THREADS = 4;

    /// Starts the core thread at once.
    CoreLoop();
    CoreLoop(const CoreLoop&) = delete;
    CoreLoop& operator=(const CoreLoop&) = delete;
    /// Stops the loop and joins both the pool and the core thread; tasks still waiting are destroyed.
    ~CoreLoop();

    [[nodiscard]] asio::any_io_executor executor() { return context_.get_executor(); }
    [[nodiscard]] asio::io_context& context() { return context_; }
    [[nodiscard]] asio::thread_pool& offloadPool() { return pool_; }
    [[nodiscard]] bool isCoreThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    /// Runs `fn` on the core thread later; from any thread.
    void post(std::function<void()> fn);

    /// Starts `work` on the core from any thread; the future gives its result or failure. The
    /// future is the work's owner: whoever submits waits on it before letting go of anything the
    /// work touches.
    template <class T>
    [[nodiscard]] std::future<T> submit(asio::awaitable<T> work) {
        return asio::co_spawn(context_, std::move(work), asio::use_future);
    }

    /// Stops the loop and joins the threads; idempotent. Not from the core thread.
    void stop();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool pool_{OFFLOAD_THREADS};
    std::thread thread_;
};

}  // namespace twn::core::async
