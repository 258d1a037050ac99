#pragma once
// The one wait underneath every primitive: a node that whoever claims first — the source that
// completes it, a per-operation cancel, a select that no longer needs it, or the teardown of the
// context — owns. Completions are always posted to the waiter's executor, never run inline.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>

#include "core/async/WaitService.hpp"

namespace twn::core::async::detail {

class WaitNode {
public:
    WaitNode() = default;
    WaitNode(const WaitNode&) = delete;
    WaitNode& operator=(const WaitNode&) = delete;
    virtual ~WaitNode() = default;

    /// True for exactly one caller: that caller now owns the completion.
    [[nodiscard]] bool tryClaim() noexcept { return !claimed_.exchange(true, std::memory_order_seq_cst); }
    [[nodiscard]] bool isClaimed() const noexcept { return claimed_.load(std::memory_order_seq_cst); }

    /// Teardown: destroys the completion without running it (only after a successful claim).
    virtual void drop() noexcept {}

    /// The claimant's last step before completing: leaves the wait service, if registered.
    void unregister() noexcept {
        if (auto* service = service_.load(std::memory_order_seq_cst)) service->forget(this);
    }

    /// Set by the source while filing the node, before anyone else can claim it: how to forget the
    /// wait when someone other than the source claimed it (stop a timer, leave a queue).
    void setAbandon(std::function<void()> abandon) { abandon_ = std::move(abandon); }
    /// Called by a claimant that is not the source.
    void abandon() {
        if (auto fn = std::exchange(abandon_, nullptr)) fn();
    }

private:
    friend class WaitService;
    std::atomic<bool> claimed_{false};
    std::function<void()> abandon_;
    // Membership of the wait service's list, guarded by the service's lock. `self_` keeps a
    // registered node alive when the service is its only owner (a wait filed nowhere else).
    WaitNode* prev_ = nullptr;
    WaitNode* next_ = nullptr;
    std::shared_ptr<WaitNode> self_;
    std::atomic<WaitService*> service_{nullptr};
};

/// A wait that completes with (error, args...). Only the claimant calls `fire`.
template <class... Args>
class Waiter : public WaitNode {
public:
    virtual void fire(std::error_code error, Args... args) = 0;
    void fireAborted() { fire(asio::error::operation_aborted, Args{}...); }
};

template <class... Args>
using WaiterPtr = std::shared_ptr<Waiter<Args...>>;

/// Claims `node` and completes it; false when someone else had claimed it already.
template <class... Args, class... Values>
bool claimAndFire(const WaiterPtr<Args...>& node, Values&&... values) {
    if (!node->tryClaim()) return false;
    node->fire(std::error_code{}, std::forward<Values>(values)...);
    return true;
}

/// A wait whose completion is a plain function, run inline by the claimant (used by selects).
template <class... Args>
class CallbackWaiter final : public Waiter<Args...> {
public:
    explicit CallbackWaiter(std::function<void(std::error_code, Args...)> fn) : fn_(std::move(fn)) {}
    void fire(std::error_code error, Args... args) override {
        auto fn = std::exchange(fn_, nullptr);
        if (fn) fn(error, std::move(args)...);
    }
    void drop() noexcept override { fn_ = nullptr; }

private:
    std::function<void(std::error_code, Args...)> fn_;
};

template <class Handler, class... Args>
class HandlerWaiter final : public Waiter<Args...> {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

    void fire(std::error_code error, Args... args) override {
        Handler handler = std::move(*handler_);
        handler_.reset();
        this->unregister();  // may release the last owner but the caller's: `this` stays valid
        auto executor = asio::get_associated_executor(handler);
        auto complete = [handler = std::move(handler), error, values = std::make_tuple(std::move(args)...)]() mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            std::apply([&](auto&&... vs) { std::move(handler)(error, std::forward<decltype(vs)>(vs)...); },
                       std::move(values));
        };
        asio::post(executor, std::move(complete));
    }

    void drop() noexcept override { handler_.reset(); }

private:
    std::optional<Handler> handler_;
};

template <class... Args>
struct CancelWait {
    std::weak_ptr<Waiter<Args...>> node;
    void operator()(asio::cancellation_type_t type) {
        if (type == asio::cancellation_type::none) return;
        auto held = node.lock();
        if (!held || !held->tryClaim()) return;
        held->abandon();
        held->fireAborted();
    }
};

template <class Executor>
WaitService& waitServiceOf(const Executor& executor) {
    return WaitService::of(asio::query(executor, asio::execution::context));
}

/// Starts one wait completing with void(std::error_code, Args...). `start` gets the node and
/// either completes it at once (by claiming it) or files it with the source. A cancellable wait
/// ends with operation_aborted when its operation is cancelled; the value, if any, stays with
/// the source.
template <class... Args, class Token, class Start>
auto asyncWait(Token&& token, Start start, bool cancellable = true) {
    return asio::async_initiate<Token, void(std::error_code, Args...)>(
        [](auto handler, Start start, bool cancellable) {
            using H = std::decay_t<decltype(handler)>;
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto executor = asio::get_associated_executor(handler);
            WaiterPtr<Args...> base = std::make_shared<HandlerWaiter<H, Args...>>(std::move(handler));
            if (cancellable && slot.is_connected())
                slot.template emplace<CancelWait<Args...>>(CancelWait<Args...>{base});
            start(base);
            // Registered after filing, so that a wait completed at once costs no registration;
            // `add` skips a node that has been claimed meanwhile.
            if (!base->isClaimed()) waitServiceOf(executor).add(std::move(base));
        },
        token, std::move(start), cancellable);
}

/// Removes claimed nodes from a container of WaiterPtr (call under the owner's lock).
template <class Container>
void purgeClaimed(Container& nodes) {
    std::erase_if(nodes, [](const auto& node) { return node->isClaimed(); });
}

/// Ends every wait in `nodes` that nobody has claimed with operation_aborted (call outside the
/// owner's lock, on nodes taken out of it). A primitive destroyed while tasks still wait on it
/// does this, so those waits end as cancelled instead of pointing at freed memory.
template <class Container>
void abortWaits(Container& nodes) {
    for (auto& node : nodes) {
        if (node->tryClaim()) node->fireAborted();
    }
}

/// The readiness protocol of selectFirst's arms: each waitable source befriends this and keeps
/// `isReady()` and `watchReady(node)` private, so the protocol is no part of its public surface.
struct ArmAccess {
    template <class Source>
    static bool isReady(const Source& source) {
        return source.isReady();
    }
    template <class Source>
    static void watch(const Source& source, WaiterPtr<> node) {
        source.watchReady(std::move(node));
    }
};

}  // namespace twn::core::async::detail
