#pragma once
// A hand-over without buffer: the sender waits until a receiver has taken its value. The value
// travels in the sender's own box, so a sender cancelled before anyone took it finds it still
// there; a value handed over is never lost in between.

#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/WaitNode.hpp"

namespace twn::core::async {

template <class T>
class Rendezvous {
public:
    Rendezvous() = default;
    Rendezvous(const Rendezvous&) = delete;
    Rendezvous& operator=(const Rendezvous&) = delete;
    /// Senders and receivers still waiting end as cancelled (senders keep their values).
    ~Rendezvous() {
        for (auto& offer : senders_) {
            if (offer.node->tryClaim()) offer.node->fireAborted();
        }
        detail::abortWaits(receivers_);
        detail::abortWaits(watchers_);
    }

    /// Offers the value in `box` (which must hold one) and waits until a receiver takes it; the
    /// box is empty afterwards. Cancellable: a cancelled send leaves the value in the box. The box
    /// must stay alive until the send returns.
    [[nodiscard]] asio::awaitable<void> send(std::optional<T>& box) {
        // When a receiver already waits, the hand-over happens without suspending this task: only
        // the receiver's completion is posted.
        if (handOverNow(box)) co_return;
        auto start = [this, &box](detail::WaiterPtr<> sender) { offer(std::move(sender), box); };
        co_await detail::asyncWait<>(asio::use_awaitable, std::move(start));
    }

    /// Waits for a sender and takes its value. Cancellable: a cancelled receive takes nothing.
    [[nodiscard]] asio::awaitable<T> receive() {
        if (std::optional<T> value = tryReceive()) co_return std::move(*value);
        auto start = [this](detail::WaiterPtr<Slot> receiver) { take(std::move(receiver)); };
        // The value arrives with the completion: nothing of this rendezvous is touched afterwards.
        Slot received = co_await detail::asyncWait<Slot>(asio::use_awaitable, std::move(start));
        if constexpr (std::is_default_constructible_v<T>) {
            co_return received;
        } else {
            co_return std::move(*received);
        }
    }

    /// Takes the value of a waiting sender, if one waits; never waits.
    [[nodiscard]] std::optional<T> tryReceive() {
        std::optional<T> value;
        detail::WaiterPtr<> sender;
        {
            std::lock_guard lock(mutex_);
            sender = claimSender(value);
        }
        if (sender) sender->fire(std::error_code{});
        return value;
    }

private:
    friend struct detail::ArmAccess;

    struct Offer {
        detail::WaiterPtr<> node;
        std::optional<T>* box;
    };
    // Receivers complete with the value itself when it has a default (the aborted completion
    // needs one), else with an optional.
    using Slot = std::conditional_t<std::is_default_constructible_v<T>, T, std::optional<T>>;

    /// Ready when a sender waits (for selectFirst).
    [[nodiscard]] bool isReady() const {
        std::lock_guard lock(mutex_);
        purgeClaimedSenders();
        return !senders_.empty();
    }
    void watchReady(detail::WaiterPtr<> node) const {
        {
            std::lock_guard lock(mutex_);
            purgeClaimedSenders();
            if (senders_.empty()) {
                detail::purgeClaimed(watchers_);
                watchers_.push_back(std::move(node));
                return;
            }
        }
        detail::claimAndFire(node);
    }

    void purgeClaimedSenders() const {
        std::erase_if(senders_, [](const Offer& o) { return o.node->isClaimed(); });
    }

    // Under the lock: the first receiver still waiting, now owned by the caller.
    detail::WaiterPtr<Slot> claimReceiver() {
        while (!receivers_.empty()) {
            auto next = std::move(receivers_.front());
            receivers_.pop_front();
            if (next->tryClaim()) return next;
        }
        return nullptr;
    }

    // Under the lock: claims the first sender still waiting and moves its value out. Owning the
    // sender's completion keeps its box alive until we fire it.
    detail::WaiterPtr<> claimSender(std::optional<T>& value) {
        while (!senders_.empty()) {
            Offer offer = std::move(senders_.front());
            senders_.pop_front();
            if (!offer.node->tryClaim()) continue;
            value = std::move(*offer.box);
            offer.box->reset();
            return std::move(offer.node);
        }
        return nullptr;
    }

    bool handOverNow(std::optional<T>& box) {
        detail::WaiterPtr<Slot> receiver;
        {
            std::lock_guard lock(mutex_);
            receiver = claimReceiver();
        }
        if (!receiver) return false;
        Slot value(std::move(*box));
        box.reset();
        receiver->fire(std::error_code{}, std::move(value));
        return true;
    }

    void offer(detail::WaiterPtr<> sender, std::optional<T>& box) {
        detail::WaiterPtr<Slot> receiver;
        std::vector<detail::WaiterPtr<>> woken;
        std::optional<T> value;
        {
            std::lock_guard lock(mutex_);
            receiver = claimReceiver();
            if (receiver) {
                value = std::move(box);
                box.reset();
            } else {
                senders_.push_back(Offer{std::move(sender), &box});
                woken.swap(watchers_);
            }
        }
        if (receiver) {
            receiver->fire(std::error_code{}, Slot(std::move(*value)));
            detail::claimAndFire(sender);
        }
        for (auto& node : woken) detail::claimAndFire(node);
    }

    void take(detail::WaiterPtr<Slot> receiver) {
        std::optional<T> value;
        detail::WaiterPtr<> sender;
        {
            std::lock_guard lock(mutex_);
            sender = claimSender(value);
            if (!sender) {
                detail::purgeClaimed(receivers_);
                receivers_.push_back(std::move(receiver));
            }
        }
        if (!sender) return;
        sender->fire(std::error_code{});
        detail::claimAndFire(receiver, Slot(std::move(*value)));
    }

    mutable std::mutex mutex_;
    mutable std::deque<Offer> senders_;
    std::deque<detail::WaiterPtr<Slot>> receivers_;
    mutable std::vector<detail::WaiterPtr<>> watchers_;
};

}  // namespace twn::core::async
