#pragma once
// What an engine handle reaches the core through, on the core's side of the boundary: the door
// into the entry object's scope and, held weakly, the engine and what the desktop's sends keep
// there. The interface holds a handle to this and nothing of what it reaches.

#include "shared/desktop/CoreDoor.hpp"
#include "shared/desktop/Engine.hpp"
#include "shared/desktop/SendQuestions.hpp"
#include "shared/transfer/OutgoingContent.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::shared::app {
class Tarnwick;
}

namespace twn::shared::desktop {

/// Makes the items of the files at `paths`, in their order, in one trip to `io`; throws
/// files::UnreadableFile for the first that cannot be sent.
using OpenFiles = std::function<asio::awaitable<std::vector<transfer::OutgoingContent>>(std::vector<std::string> paths,
                                                                                        asio::thread_pool& io)>;

/// What the sends of one engine keep on the core; touched on the core executor only.
struct SendChains {
    /// How often every send was cancelled: a send of several parts lists no later part once this
    /// has changed since it began.
    std::uint64_t stops = 0;
};

struct Engine::Reach {
    std::weak_ptr<CoreDoor> door;
    std::weak_ptr<app::Tarnwick> app;
    std::weak_ptr<SendQuestions> questions;
    std::weak_ptr<SendChains> chains;
    core::protocol::DeviceId deviceId;
    /// The pool of blocking file work, used only by work that runs in the door's scope.
    asio::thread_pool* io = nullptr;
    OpenFiles openFiles;
    /// The interface's own post, kept for the completions of calls that find the door gone.
    Post post;
};

}  // namespace twn::shared::desktop
