// Throughput of NetworkConnection over loopback (256 KiB writes, reads of the same size) beside a bare
// Asio socket pair doing the same in the same run; compare their bytes_per_second.

#include "core/async/SteadyClock.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace twn::core;
using asio::ip::tcp;

// Each iteration sends 256 writes of 256 KiB, which is 64 MiB; both sides read with a buffer of
// this same size.
constexpr std::size_t WRITE_SIZE = 256 * 1024;
constexpr std::size_t WRITES_PER_ITERATION = 256;  // 64 MiB

// The writer and the reader run as two coroutines on one io_context. run() returns only when both
// have finished, so `received`, which the reader holds by reference, outlives them.
template <class Writer, class Reader>
void transfer(asio::io_context& context, Writer writer, Reader reader) {
    std::size_t received = 0;
    asio::co_spawn(context, writer, asio::detached);
    asio::co_spawn(context, reader(received), asio::detached);
    // The previous run() stopped once it ran out of work. Without restart() the next run() would
    // return at once and nothing would transfer.
    context.restart();
    context.run();
    // Any total other than exactly 64 MiB aborts the benchmark instead of reporting a rate.
    if (received != WRITE_SIZE * WRITES_PER_ITERATION) throw std::runtime_error("short transfer");
}

// This is the baseline: plain Asio sockets on a loopback port the kernel chooses, because the
// endpoint uses port 0.
void BareAsioSocket(benchmark::State& state) {
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(context);
    // The synchronous connect completes before accept() is called, because the listening socket
    // queues the connection.
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    // Nagle's algorithm is turned off on both ends, so partial segments at the end of a write are
    // not held back.
    client.set_option(tcp::no_delay(true));
    server.set_option(tcp::no_delay(true));
    const std::vector<std::uint8_t> chunk(WRITE_SIZE, 'b');
    std::vector<std::uint8_t> buffer(WRITE_SIZE);
    for (auto _ : state) {
        auto writer = [&]() -> asio::awaitable<void> {
            for (std::size_t i = 0; i < WRITES_PER_ITERATION; ++i) {
                co_await asio::async_write(client, asio::buffer(chunk), asio::use_awaitable);
            }
        };
        auto reader = [&](std::size_t& received) -> asio::awaitable<void> {
            // async_read_some may return fewer bytes than the buffer holds, so the reader keeps
            // adding until the full 64 MiB has arrived.
            while (received < WRITE_SIZE * WRITES_PER_ITERATION) {
                received += co_await server.async_read_some(asio::buffer(buffer), asio::use_awaitable);
            }
        };
        transfer(context, writer, reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * WRITE_SIZE * WRITES_PER_ITERATION));
}

// Setup runs once, in its own coroutine: it listens on port 0, connects to the port that was
// chosen, takes the inbound connection and closes the listener, since only one connection is
// needed.
void TarnwickNetworkConnection(benchmark::State& state) {
    asio::io_context context;
    async::SteadyClock clock;
    std::shared_ptr<net::NetworkListener> listener;
    std::shared_ptr<channel::RawConnection> client;
    std::shared_ptr<channel::RawConnection> server;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            listener = co_await net::NetworkSockets::listen(0);
            client = co_await net::NetworkSockets::connect("127.0.0.1", listener->port(), clock,
                                                           net::NetworkSockets::CONNECT_TIMEOUT);
            auto inbound = co_await listener->next();
            server = inbound->connection();
            listener->close();
        },
        asio::detached);
    context.run();
    // If setup failed, client or server stays null, and the benchmark stops before any timed
    // iteration.
    if (!client || !server) throw std::runtime_error("no connection");
    const std::vector<std::uint8_t> chunk(WRITE_SIZE, 't');
    std::vector<std::uint8_t> buffer(WRITE_SIZE);
    for (auto _ : state) {
        auto writer = [&]() -> asio::awaitable<void> {
            for (std::size_t i = 0; i < WRITES_PER_ITERATION; ++i) co_await client->write(chunk);
        };
        auto reader = [&](std::size_t& received) -> asio::awaitable<void> {
            while (received < WRITE_SIZE * WRITES_PER_ITERATION) {
                const auto n = co_await server->read(buffer);
                // A negative count from read() means the stream ended, which cannot happen before
                // 64 MiB in a valid run.
                if (n < 0) throw std::runtime_error("stream ended");
                received += static_cast<std::size_t>(n);
            }
        };
        transfer(context, writer, reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * WRITE_SIZE * WRITES_PER_ITERATION));
    // Both ends are closed after timing stops, and poll() then runs any handlers that are ready
    // without blocking.
    client->close();
    server->close();
    context.restart();
    context.poll();
}

}  // namespace

// Wall-clock time is reported, because the work happens inside io_context run() and in the kernel,
// not only in this thread's CPU time.
BENCHMARK(BareAsioSocket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TarnwickNetworkConnection)->Unit(benchmark::kMillisecond)->UseRealTime();
