#pragma once
// How values from the core's threads reach the interface: `postToQt` is the entry object's `post`,
// which runs each posted function later on the Qt thread, in order; `whileAlive` binds a function
// to a QObject held weakly, so a value that arrives after the object is gone is dropped, never
// touched. Together they are the one path from a core thread to the interface's objects.

#include "shared/desktop/CoreDoor.hpp"

#include <QPointer>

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

}  // namespace twn::ui
