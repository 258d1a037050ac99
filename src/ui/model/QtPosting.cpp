/*
 * Builds the Post function, which queues each function onto the receiver's thread through Qt's
 * event loop.
 */
#include "ui/model/QtPosting.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <stdexcept>

namespace twn::ui {

shared::desktop::Post postToQt(QObject* receiver) {
    if (receiver == nullptr) receiver = QCoreApplication::instance();
    if (receiver == nullptr) throw std::logic_error("no Qt application to post to");
    return [receiver](std::function<void()> fn) {
        // QueuedConnection defers the call to the event loop even when it is posted from the
        // receiver's own thread.
        QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
    };
}

}  // namespace twn::ui
