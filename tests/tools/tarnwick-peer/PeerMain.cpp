// tarnwick-peer: drives the engine headless for end-to-end tests, fault injection and benchmarks.
// Events go to standard output as JSON lines; the exit status is 0 only on success, 2 on bad usage.

#include "Commands.hpp"
#include "core/async/TaskHandle.hpp"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <csignal>
#include <iostream>

namespace {

using namespace twn::test::peer;

asio::awaitable<int> runCommand(Command command, Context context) {
    if (auto* id = std::get_if<IdCommand>(&command)) co_return co_await runId(std::move(*id), context);
    if (auto* receive = std::get_if<ReceiveCommand>(&command)) {
        co_return co_await runReceive(std::move(*receive), context);
    }
    co_return co_await runSend(std::move(std::get<SendCommand>(command)), context);
}

/// The command, then the end of the signal wait, so that the loop runs out.
asio::awaitable<int> runThenStop(Command command, Context context, asio::signal_set& signals) {
    int status = FAILED;
    try {
        status = co_await runCommand(std::move(command), context);
    } catch (const std::exception& failure) {
        context.events.emit("error", {{"message", failure.what()}});
    }
    signals.cancel();
    co_return status;
}

}  // namespace

int main(int argc, char** argv) {
    Command command;
    try {
        command = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "tarnwick-peer: " << error.what() << "\n" << usage();
        return 2;
    }
    // A peer that goes away mid-write is a lost connection, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    asio::io_context loop;
    asio::thread_pool io(4);
    Events events;
    twn::core::async::Signal stop;
    asio::signal_set signals(loop, SIGTERM, SIGINT);
    signals.async_wait([&stop](const std::error_code& error, int /*signal*/) {
        if (!error) stop.complete();
    });
    auto task = twn::core::async::spawn(loop.get_executor(),
                                        runThenStop(std::move(command), Context{events, io, stop}, signals));
    loop.run();
    io.join();
    return task.done() && !task.failure() ? task.result() : FAILED;
}
