#pragma once
// Keeps every pending wait of one execution context, so that a context torn down while tasks
// still wait on our primitives destroys their completions instead of leaking them.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include <asio/execution_context.hpp>

namespace twn::core::async::detail {

class WaitNode;

class WaitService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit WaitService(asio::execution_context& context);
    ~WaitService() override;

    /// The context's service, remembered per thread (looking it up takes the context's lock).
    static WaitService& of(asio::execution_context& context);

    /// Registers a pending wait; does nothing for a node already claimed.
    void add(std::shared_ptr<WaitNode> node);
    /// Unregisters a wait (its claimant calls this); does nothing when not registered.
    void forget(WaitNode* node) noexcept;
    [[nodiscard]] std::size_t pending() const;
    /// Set once the context is being torn down (its waiting tasks are destroyed, not ended); it
    /// outlives the context.
    [[nodiscard]] std::shared_ptr<const std::atomic<bool>> tornDown() const { return tornDown_; }

private:
    void shutdown() override;
    void dropAll() noexcept;

    mutable std::mutex mutex_;  // held for a few pointer writes on every wait
    WaitNode* head_ = nullptr;  // an intrusive list: registering costs no allocation
    std::size_t count_ = 0;
    std::shared_ptr<std::atomic<bool>> tornDown_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace twn::core::async::detail
