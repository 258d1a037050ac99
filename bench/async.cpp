// Costs of the task runtime's basic steps, each next to the plain Asio step it builds on,
// measured in the same run: a spawned task joined, an uncontended task lock, and a hand-over
// between two tasks, against a bare post and its completion.

#include <benchmark/benchmark.h>

#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/AsyncMutex.hpp"
#include "core/async/Rendezvous.hpp"
#include "core/async/TaskHandle.hpp"

namespace {

using namespace twn::core::async;

asio::awaitable<void> nothing() {
    co_return;
}

// Baseline: one post and its completion, from a plain handler.
void BM_PostBaseline(benchmark::State& state) {
    asio::io_context context;
    int count = 0;
    for (auto _ : state) {
        asio::post(context, [&count] { ++count; });
        context.restart();
        context.poll();
    }
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_PostBaseline);

// Baseline: a coroutine that posts itself and resumes (post + completion inside a task).
asio::awaitable<void> postLoop(benchmark::State& state) {
    for (auto _ : state) co_await asio::post(asio::use_awaitable);
}
void BM_AwaitedPostBaseline(benchmark::State& state) {
    asio::io_context context;
    auto loop = [&state]() { return postLoop(state); };
    asio::co_spawn(context, loop, asio::detached);
    context.run();
}
BENCHMARK(BM_AwaitedPostBaseline);

// Plain Asio: co_spawn of an empty coroutine, run to its completion.
void BM_CoSpawnPlain(benchmark::State& state) {
    asio::io_context context;
    for (auto _ : state) {
        asio::co_spawn(context, nothing, asio::detached);
        context.restart();
        context.poll();
    }
}
BENCHMARK(BM_CoSpawnPlain);

// Ours: spawn with a handle and join it from another task.
asio::awaitable<void> spawnJoinLoop(benchmark::State& state) {
    const auto executor = co_await asio::this_coro::executor;
    for (auto _ : state) {
        auto task = spawn(executor, nothing());
        co_await task.join();
    }
}
void BM_SpawnAndJoin(benchmark::State& state) {
    asio::io_context context;
    auto loop = [&state]() { return spawnJoinLoop(state); };
    asio::co_spawn(context, loop, asio::detached);
    context.run();
}
BENCHMARK(BM_SpawnAndJoin);

asio::awaitable<void> mutexLoop(benchmark::State& state) {
    AsyncMutex mutex;
    for (auto _ : state) {
        co_await mutex.lock();
        mutex.unlock();
    }
}
void BM_AsyncMutexUncontended(benchmark::State& state) {
    asio::io_context context;
    auto loop = [&state]() { return mutexLoop(state); };
    asio::co_spawn(context, loop, asio::detached);
    context.run();
}
BENCHMARK(BM_AsyncMutexUncontended);

void BM_AsyncMutexTryLock(benchmark::State& state) {
    AsyncMutex mutex;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex.tryLock());
        mutex.unlock();
    }
}
BENCHMARK(BM_AsyncMutexTryLock);

asio::awaitable<void> sendLoop(Rendezvous<int>& rendezvous) {
    for (int i = 0;; ++i) {
        std::optional<int> box = i;
        co_await rendezvous.send(box);
    }
}
asio::awaitable<void> receiveLoop(Rendezvous<int>& rendezvous, benchmark::State& state, TaskHandle<void> sender) {
    long sum = 0;
    for (auto _ : state) sum += co_await rendezvous.receive();
    benchmark::DoNotOptimize(sum);
    sender.cancel();
}
void BM_RendezvousHandOver(benchmark::State& state) {
    asio::io_context context;
    Rendezvous<int> rendezvous;
    auto sender = spawn(context.get_executor(), sendLoop(rendezvous));
    auto receiver = spawn(context.get_executor(), receiveLoop(rendezvous, state, sender));
    context.run();
}
BENCHMARK(BM_RendezvousHandOver);

}  // namespace
