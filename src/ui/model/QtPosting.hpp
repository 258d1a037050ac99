#pragma once
// How values from the core's threads reach the interface: `postToQt` is the entry object's `post`,
// which runs each posted function later on the Qt thread, in order; `whileAlive` binds a function
// to a QObject held weakly, so a value that arrives after the object is gone is dropped, never
// touched. Together they are the one path from a core thread to the interface's objects.
// `runOffQt` is the same path for the few blocking calls the interface makes itself (a step on the
// disk, a program run, a picture decoded): the call runs off the Qt thread, its answer comes back
// through the application object to the owner while it lives.

#include "shared/desktop/Outcome.hpp"

#include <QPointer>
#include <QThreadPool>

#include <type_traits>
#include <utility>

class QObject;

namespace twn::ui {

/// Posts onto the thread of `receiver` (the application object when none is given), through its
/// event loop. The receiver must outlive every entry object that posts with it: the application
/// object does, because the entry object ends (and joins every core task) before it.
[[nodiscard]] shared::desktop::Post postToQt(QObject* receiver = nullptr);

/// `fn(owner, args...)` while `owner` exists, nothing after; called on the owner's thread only
/// (which is where posted functions run). Copies of the result may travel through core threads.
template <class Owner, class F>
[[nodiscard]] auto whileAlive(Owner* owner, F fn) {
    return [guard = QPointer<Owner>(owner), fn = std::move(fn)](auto&&... args) {
        if (Owner* alive = guard.data()) fn(*alive, std::forward<decltype(args)>(args)...);
    };
}

/// Runs `work()` on Qt's thread pool, never on the Qt thread, then `done(owner, result)` (or
/// `done(owner)` for a `work` without a result) on the Qt thread while `owner` exists, nothing after.
/// `work` must not throw and must not touch `owner`; both must be copyable. The application object
/// waits for the pool before it ends, so the answer never finds it gone.
template <class Owner, class Work, class Done>
void runOffQt(Owner* owner, Work work, Done done) {
    QThreadPool::globalInstance()->start(
        [work = std::move(work), post = postToQt(), answer = whileAlive(owner, std::move(done))]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                post([answer = std::move(answer)] { answer(); });
            } else {
                post([answer = std::move(answer), result = work()]() mutable { answer(std::move(result)); });
            }
        });
}

}  // namespace twn::ui
