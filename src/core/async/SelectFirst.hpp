#pragma once
// The prioritised wait: wait until one of several sources is ready and report which, the
// earliest in the list winning when several are ready at once. It only watches; it consumes
// nothing, so the caller takes the value from the reported source itself and every other
// source keeps what it holds.

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/async/Clock.hpp"
#include "core/async/WaitNode.hpp"

namespace twn::core::async {

class Arm;
template <class Source>
[[nodiscard]] Arm arm(const Source& source);
[[nodiscard]] Arm deadlineArm(Clock& clock, TimeMark deadline);
[[nodiscard]] Arm neverArm();

/// One source of a select: made by `arm`, `deadlineArm` or `neverArm`.
class Arm {
private:
    template <class Source>
    friend Arm arm(const Source& source);
    friend Arm deadlineArm(Clock& clock, TimeMark deadline);
    friend Arm neverArm();
    friend asio::awaitable<std::size_t> selectFirst(std::vector<Arm> arms);

    using Ready = std::function<bool()>;
    using Watch = std::function<void(detail::WaiterPtr<>, const asio::any_io_executor&)>;

    Arm(Ready ready, Watch watch) : ready_(std::move(ready)), watch_(std::move(watch)) {}

    Ready ready_;
    Watch watch_;
};

/// An arm over a waitable source (Signal, OneShot, TaskHandle, Rendezvous, UnboundedQueue,
/// BoundedQueue, Latest, EventBuffer). The source must outlive the select.
template <class Source>
Arm arm(const Source& source) {
    return Arm([&source] { return detail::ArmAccess::isReady(source); },
               [&source](detail::WaiterPtr<> node, const asio::any_io_executor&) {
                   detail::ArmAccess::watch(source, std::move(node));
               });
}

/// An arm that is ready once `deadline` has come on `clock`.
Arm deadlineArm(Clock& clock, TimeMark deadline);
/// An arm that is never ready: stands in for a source that is switched off for this wait.
Arm neverArm();

/// Waits until an arm is ready and gives the index of the earliest ready arm. Cancellable.
[[nodiscard]] asio::awaitable<std::size_t> selectFirst(std::vector<Arm> arms);

template <class... Arms>
[[nodiscard]] asio::awaitable<std::size_t> selectFirst(Arm first, Arms... rest) {
    std::vector<Arm> arms;
    arms.reserve(1 + sizeof...(rest));
    arms.push_back(std::move(first));
    (arms.push_back(std::move(rest)), ...);
    return selectFirst(std::move(arms));
}

/// An arm with the name its caller gives to the event it stands for, so that a wait reads as the
/// event that ended it rather than as a position in the list.
template <class Event>
struct NamedArm {
    Event event;
    Arm arm;
};

template <class Event>
[[nodiscard]] NamedArm<Event> on(Event event, Arm arm) {
    return NamedArm<Event>{event, std::move(arm)};
}

/// The same wait over named arms (ties still go to the earliest): gives the name of the arm that
/// is ready.
template <class Event, class... Events>
requires(std::same_as<Event, Events>&&...)
    [[nodiscard]] asio::awaitable<Event> selectFirst(NamedArm<Event> first, NamedArm<Events>... rest) {
    const std::array<Event, 1 + sizeof...(rest)> events{first.event, rest.event...};
    std::vector<Arm> arms;
    arms.reserve(events.size());
    arms.push_back(std::move(first.arm));
    (arms.push_back(std::move(rest.arm)), ...);
    const std::size_t ready = co_await selectFirst(std::move(arms));
    co_return events[ready];
}

}  // namespace twn::core::async
