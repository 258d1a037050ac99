/*
 * Sends the question to the interface through its post and suspends until a shared one-shot holds
 * the answer.
 */
#include "shared/desktop/PostedConfirmer.hpp"

#include "core/async/OneShot.hpp"

#include <memory>
#include <utility>

namespace twn::shared::desktop {

asio::awaitable<bool> PostedConfirmer::confirm(trust::DevicePresentation device) {
    auto answered = std::make_shared<core::async::OneShot<bool>>();
    // The OneShot is shared with the handler, so an answer that arrives after the wait ends still
    // finds it alive. With no handler the answer is false.
    post_([ask = ask_, answered, device = std::move(device)]() mutable {
        if (!ask) {
            (void)answered->complete(false);
            return;
        }
        ask(std::move(device), [answered](bool yes) { (void)answered->complete(yes); });
    });
    co_return co_await answered->wait();
}

}  // namespace twn::shared::desktop
