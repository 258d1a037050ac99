#pragma once
// Keeps every pending wait of one execution context, so that a context torn down while tasks
// still wait on our primitives destroys their completions instead of leaking them.

#include <memory>
#include <mutex>
#include <unordered_map>

#include <asio/execution_context.hpp>

namespace twn::core::async::detail {

class WaitNode;

class WaitService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit WaitService(asio::execution_context& context);
    ~WaitService() override;

    void add(std::shared_ptr<WaitNode> node);
    void forget(const WaitNode* node) noexcept;
    [[nodiscard]] std::size_t pending() const;

private:
    void shutdown() override;
    void dropAll() noexcept;

    mutable std::mutex mutex_;
    std::unordered_map<const WaitNode*, std::shared_ptr<WaitNode>> nodes_;
};

}  // namespace twn::core::async::detail
