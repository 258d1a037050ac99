#include "core/async/WaitService.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/async/WaitNode.hpp"

namespace twn::core::async::detail {

asio::execution_context::id WaitService::id;

namespace {

// Bumped whenever a service goes away, which invalidates every thread's remembered lookup (a
// new context may reuse the address of a destroyed one).
std::atomic<std::uint64_t> generation{0};

struct Remembered {
    asio::execution_context* context = nullptr;
    WaitService* service = nullptr;
    std::uint64_t generation = 0;
};
thread_local Remembered remembered;

}  // namespace

WaitService::WaitService(asio::execution_context& context) : asio::execution_context::service(context) {}

WaitService::~WaitService() {
    tornDown_->store(true);
    generation.fetch_add(1, std::memory_order_acq_rel);
    dropAll();
}

WaitService& WaitService::of(asio::execution_context& context) {
    const std::uint64_t now = generation.load(std::memory_order_acquire);
    if (remembered.context == &context && remembered.generation == now) return *remembered.service;
    WaitService& service = asio::use_service<WaitService>(context);
    remembered = Remembered{&context, &service, now};
    return service;
}

void WaitService::add(std::shared_ptr<WaitNode> node) {
    std::lock_guard lock(mutex_);
    // Publish the service before looking at the claim, and the claimant claims before it looks
    // for the service (both sequentially consistent): either the claimant sees the service and
    // unregisters under this lock, or this sees the claim and does not register.
    node->service_.store(this, std::memory_order_seq_cst);
    if (node->isClaimed()) return;
    WaitNode* raw = node.get();
    raw->prev_ = nullptr;
    raw->next_ = head_;
    if (head_) head_->prev_ = raw;
    head_ = raw;
    raw->self_ = std::move(node);
    ++count_;
}

void WaitService::forget(WaitNode* node) noexcept {
    std::shared_ptr<WaitNode> keep;  // released outside the lock: it may own a coroutine frame
    {
        std::lock_guard lock(mutex_);
        if (!node->self_) return;
        if (node->prev_) {
            node->prev_->next_ = node->next_;
        } else {
            head_ = node->next_;
        }
        if (node->next_) node->next_->prev_ = node->prev_;
        node->prev_ = node->next_ = nullptr;
        keep = std::move(node->self_);
        --count_;
    }
}

std::size_t WaitService::pending() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void WaitService::shutdown() {
    tornDown_->store(true);
    dropAll();
}

void WaitService::dropAll() noexcept {
    // Dropping a completion destroys the waiting coroutine, whose destructors may start or end
    // other waits; so take the nodes out first and repeat until none are left.
    for (;;) {
        std::vector<std::shared_ptr<WaitNode>> nodes;
        {
            std::lock_guard lock(mutex_);
            if (!head_) return;
            nodes.reserve(count_);
            while (head_) {
                WaitNode* node = head_;
                head_ = node->next_;
                node->prev_ = node->next_ = nullptr;
                nodes.push_back(std::move(node->self_));
            }
            count_ = 0;
        }
        for (auto& node : nodes) {
            if (node->tryClaim()) node->drop();
        }
    }
}

}  // namespace twn::core::async::detail
