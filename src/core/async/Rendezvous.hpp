#pragma once
// A hand-over without buffer: the sender waits until a receiver has taken its value. The value
// travels in the sender's own box, so a sender cancelled before anyone took it finds it still
// there; a value handed over is never lost in between.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <mutex>
#include "core/async/WaitNode.hpp"

namespace twn::core::async {

template <class T>
class Rendezvous {
public:
    Rendezvous() : state_(std::make_shared<State>()) {}

    /// Offers the value in `box` (which must hold one) and waits until a receiver takes it; the
    /// box is empty afterwards. Cancellable: a cancelled send leaves the value in the box. The box
    /// must stay alive until the send returns.
    [[nodiscard]] asio::awaitable<void> send(std::optional<T>& box) const { return sendFrom(state_, box); }

    /// Waits for a sender and takes its value. Cancellable: a cancelled receive takes nothing.
    [[nodiscard]] asio::awaitable<T> receive() const { return receiveFrom(state_); }

    /// Takes the value of a waiting sender, if one waits; never waits.
    [[nodiscard]] std::optional<T> tryReceive() const {
        std::optional<T> value;
        detail::WaiterPtr<> sender;
        {
            std::lock_guard lock(state_->mutex);
            sender = claimSender(*state_, value);
            state_->countLines();
        }
        if (sender) sender->fire(std::error_code{});
        return value;
    }

    /// Ready when a sender waits (for selectFirst).
    [[nodiscard]] bool isReady() const {
        std::lock_guard lock(state_->mutex);
        purgeClaimedSenders(state_->senders);
        state_->countLines();
        return !state_->senders.empty();
    }
    void watchReady(detail::WaiterPtr<> node) const {
        {
            std::lock_guard lock(state_->mutex);
            purgeClaimedSenders(state_->senders);
            state_->countLines();
            if (state_->senders.empty()) {
                detail::purgeClaimed(state_->watchers);
                state_->watchers.push_back(std::move(node));
                return;
            }
        }
        detail::claimAndFire(node);
    }

private:
    struct Offer {
        detail::WaiterPtr<> node;
        std::optional<T>* box;
    };
    // Receivers complete with the value itself when it has a default (the aborted completion
    // needs one), else with an optional.
    using Slot = std::conditional_t<std::is_default_constructible_v<T>, T, std::optional<T>>;

    struct State {
        std::mutex mutex;
        std::deque<Offer> senders;
        std::deque<detail::WaiterPtr<Slot>> receivers;
        std::vector<detail::WaiterPtr<>> watchers;
        // Lengths of the two lines (cancelled entries included), written under the lock and read
        // without it only as a hint: a side that sees nobody waiting skips straight to filing its
        // wait, which looks again under the lock.
        std::atomic<std::size_t> senderCount{0};
        std::atomic<std::size_t> receiverCount{0};

        void countLines() noexcept {
            senderCount.store(senders.size(), std::memory_order_relaxed);
            receiverCount.store(receivers.size(), std::memory_order_relaxed);
        }
    };

    static void purgeClaimedSenders(std::deque<Offer>& senders) {
        std::erase_if(senders, [](const Offer& o) { return o.node->isClaimed(); });
    }

    // Under the lock: claims the first sender still waiting and moves its value out. Owning the
    // sender's completion keeps its box alive until we fire it.
    // When the other side already waits, the hand-over happens without suspending this task:
    // only the waiting side's completion is posted.
    static asio::awaitable<void> sendFrom(std::shared_ptr<State> state, std::optional<T>& box) {
        if (state->receiverCount.load(std::memory_order_relaxed) != 0 && handOverNow(*state, box)) co_return;
        // The frame holds the state while the wait is being filed.
        auto start = [raw = state.get(), &box](detail::WaiterPtr<> sender) { offer(*raw, std::move(sender), box); };
        co_await detail::asyncWait<>(asio::use_awaitable, std::move(start));
    }

    static asio::awaitable<T> receiveFrom(std::shared_ptr<State> state) {
        if (state->senderCount.load(std::memory_order_relaxed) != 0) {
            std::optional<T> value;
            detail::WaiterPtr<> sender;
            {
                std::lock_guard lock(state->mutex);
                sender = claimSender(*state, value);
                state->countLines();
            }
            if (sender) {
                sender->fire(std::error_code{});
                co_return std::move(*value);
            }
        }
        auto start = [raw = state.get()](detail::WaiterPtr<Slot> receiver) { take(*raw, std::move(receiver)); };
        Slot received = co_await detail::asyncWait<Slot>(asio::use_awaitable, std::move(start));
        if constexpr (std::is_default_constructible_v<T>) {
            co_return received;
        } else {
            co_return std::move(*received);
        }
    }

    static bool handOverNow(State& state, std::optional<T>& box) {
        detail::WaiterPtr<Slot> receiver;
        {
            std::lock_guard lock(state.mutex);
            while (!state.receivers.empty() && !receiver) {
                auto next = std::move(state.receivers.front());
                state.receivers.pop_front();
                if (next->tryClaim()) receiver = std::move(next);
            }
            state.countLines();
        }
        if (!receiver) return false;
        Slot value(std::move(*box));
        box.reset();
        receiver->fire(std::error_code{}, std::move(value));
        return true;
    }

    static detail::WaiterPtr<> claimSender(State& state, std::optional<T>& value) {
        while (!state.senders.empty()) {
            Offer offer = std::move(state.senders.front());
            state.senders.pop_front();
            if (!offer.node->tryClaim()) continue;
            value = std::move(*offer.box);
            offer.box->reset();
            return std::move(offer.node);
        }
        return nullptr;
    }

    static void offer(State& state, detail::WaiterPtr<> sender, std::optional<T>& box) {
        detail::WaiterPtr<Slot> receiver;
        std::vector<detail::WaiterPtr<>> woken;
        std::optional<T> value;
        {
            std::lock_guard lock(state.mutex);
            while (!state.receivers.empty()) {
                auto next = std::move(state.receivers.front());
                state.receivers.pop_front();
                if (next->tryClaim()) {
                    receiver = std::move(next);
                    break;
                }
            }
            if (receiver) {
                value = std::move(box);
                box.reset();
            } else {
                state.senders.push_back(Offer{std::move(sender), &box});
                woken.swap(state.watchers);
            }
            state.countLines();
        }
        if (receiver) {
            receiver->fire(std::error_code{}, Slot(std::move(*value)));
            detail::claimAndFire(sender);
        }
        for (auto& node : woken) detail::claimAndFire(node);
    }

    static void take(State& state, detail::WaiterPtr<Slot> receiver) {
        std::optional<T> value;
        detail::WaiterPtr<> sender;
        {
            std::lock_guard lock(state.mutex);
            sender = claimSender(state, value);
            if (!sender) {
                detail::purgeClaimed(state.receivers);
                state.receivers.push_back(std::move(receiver));
            }
            state.countLines();
        }
        if (!sender) return;
        sender->fire(std::error_code{});
        detail::claimAndFire(receiver, Slot(std::move(*value)));
    }

    std::shared_ptr<State> state_;
};

}  // namespace twn::core::async
