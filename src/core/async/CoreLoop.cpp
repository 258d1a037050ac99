#include "core/async/CoreLoop.hpp"

#include <asio/post.hpp>

namespace twn::core::async {

CoreLoop::CoreLoop() : guard_(context_.get_executor()), thread_([this] { context_.run(); }) {}

CoreLoop::~CoreLoop() {
    stop();
}

void CoreLoop::post(std::function<void()> fn) {
    asio::post(context_, std::move(fn));
}

void CoreLoop::stop() {
    // The pool first: offloaded work still running would otherwise post into a dead loop.
    pool_.join();
    guard_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace twn::core::async
