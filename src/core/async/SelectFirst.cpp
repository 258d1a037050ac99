#include "core/async/SelectFirst.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace twn::core::async {

namespace {

// Withdraws the select's watches from their sources on every way out, cancel included.
struct Watches {
    std::vector<detail::WaiterPtr<>> nodes;
    Watches() = default;
    Watches(const Watches&) = delete;
    Watches& operator=(const Watches&) = delete;
    ~Watches() {
        for (auto& node : nodes) {
            if (node->tryClaim()) node->abandon();
        }
    }
};

}  // namespace

Arm deadlineArm(Clock& clock, TimeMark deadline) {
    return Arm([&clock, deadline] { return clock.now() >= deadline; },
               [&clock, deadline](detail::WaiterPtr<> node, const asio::any_io_executor& executor) {
                   clock.startWait(deadline, std::move(node), executor);
               });
}

Arm neverArm() {
    return Arm([] { return false; }, [](detail::WaiterPtr<>, const asio::any_io_executor&) {});
}

asio::awaitable<std::size_t> selectFirst(std::vector<Arm> arms) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    for (;;) {
        for (std::size_t i = 0; i < arms.size(); ++i) {
            if (arms[i].ready_()) co_return i;
        }
        // Nothing ready: watch every arm and look again in order once any of them stirs, so
        // that arms which became ready at the same moment are still ranked by position.
        Watches watches;
        auto start = [&arms, &watches, &executor](detail::WaiterPtr<> woken) {
            for (const auto& a : arms) {
                auto node = std::make_shared<detail::CallbackWaiter<>>(
                    [woken](std::error_code) { detail::claimAndFire(woken); });
                watches.nodes.push_back(node);
                a.watch_(std::move(node), executor);
                if (woken->isClaimed()) break;
            }
        };
        co_await detail::asyncWait<>(asio::use_awaitable, std::move(start));
    }
}

}  // namespace twn::core::async
