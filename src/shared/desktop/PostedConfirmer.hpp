#pragma once
// The core's send question, put to the interface through its post: the interface's handler runs on
// its own thread with the device and a plain answer function that may be called from any thread,
// once (later calls do nothing). Without a handler, or when the post drops it, nobody answers and a
// cancel of the send ends the wait. The interface implements no core interface and holds nothing of
// the core.

#include "shared/app/SendConfirmer.hpp"
#include "shared/desktop/CoreDoor.hpp"
#include "shared/trust/DevicePresentation.hpp"

#include <functional>

namespace twn::shared::desktop {

class PostedConfirmer final : public app::SendConfirmer {
public:
    using Answer = std::function<void(bool yes)>;
    /// Asks the user about `device`; the answer is given through `answer`.
    using Ask = std::function<void(trust::DevicePresentation device, Answer answer)>;

    PostedConfirmer(Post post, Ask ask) : post_(std::move(post)), ask_(std::move(ask)) {}

    asio::awaitable<bool> confirm(trust::DevicePresentation device) override;

private:
    Post post_;
    Ask ask_;
};

}  // namespace twn::shared::desktop
