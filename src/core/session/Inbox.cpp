#include "core/session/Inbox.hpp"

#include <utility>
#include <variant>

namespace twn::core::session {

namespace {

// `pending` is the hand-over's box: a cancelled hand-over leaves the frame in it, a completed one
// empties it, so the frame is in exactly one place whenever the reader stops.
asio::awaitable<void> readFrames(std::shared_ptr<Inbox::State> state, std::shared_ptr<channel::SecureChannel> channel) {
    for (;;) {
        channel::Incoming frame = co_await channel->read();
        const bool last = channel::endsInput(frame);
        state->pending.emplace(std::move(frame));
        co_await state->frames.send(state->pending);
        if (last) co_return;
    }
}

}  // namespace

Inbox::Inbox(async::TaskScope& scope, std::shared_ptr<channel::SecureChannel> channel)
    : state_(std::make_shared<State>()), reader_(scope.launch(readFrames(state_, std::move(channel)))) {}

Inbox::~Inbox() {
    reader_.cancel();
}

asio::awaitable<std::optional<channel::Incoming>> Inbox::stop() {
    reader_.cancel();
    co_await reader_.wait();
    co_return std::exchange(state_->pending, std::nullopt);
}

void Inbox::cancel() {
    reader_.cancel();
}

}  // namespace twn::core::session
