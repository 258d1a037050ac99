#include "core/async/WaitService.hpp"

#include <vector>

#include "core/async/WaitNode.hpp"

namespace twn::core::async::detail {

asio::execution_context::id WaitService::id;

WaitService::WaitService(asio::execution_context& context) : asio::execution_context::service(context) {}

WaitService::~WaitService() { dropAll(); }

void WaitService::add(std::shared_ptr<WaitNode> node) {
    const WaitNode* key = node.get();
    std::lock_guard lock(mutex_);
    nodes_.emplace(key, std::move(node));
}

void WaitService::forget(const WaitNode* node) noexcept {
    std::shared_ptr<WaitNode> keep;  // released outside the lock: it may own a coroutine frame
    {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(node);
        if (it == nodes_.end()) return;
        keep = std::move(it->second);
        nodes_.erase(it);
    }
}

std::size_t WaitService::pending() const {
    std::lock_guard lock(mutex_);
    return nodes_.size();
}

void WaitService::shutdown() { dropAll(); }

void WaitService::dropAll() noexcept {
    // Dropping a completion destroys the waiting coroutine, whose destructors may start or end
    // other waits; so take the nodes out first and repeat until none are left.
    for (;;) {
        std::vector<std::shared_ptr<WaitNode>> nodes;
        {
            std::lock_guard lock(mutex_);
            if (nodes_.empty()) return;
            nodes.reserve(nodes_.size());
            for (auto& [key, node] : nodes_) nodes.push_back(std::move(node));
            nodes_.clear();
        }
        for (auto& node : nodes) {
            if (node->tryClaim()) node->drop();
        }
    }
}

}  // namespace twn::core::async::detail
