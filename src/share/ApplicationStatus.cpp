/*
 * Polls the application's status over its single-instance socket, off the Qt thread, and keeps the
 * last answer. changed is emitted only when the answer differs. ask is the single entry point: the
 * constructor calls it once, then the timer every INTERVAL.
 */
#include "share/ApplicationStatus.hpp"

#include "ui/model/QtPosting.hpp"

#include <QTimer>

#include <utility>

namespace twn::share {

ApplicationStatus::ApplicationStatus(QString folder, std::function<bool()> wanted, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), wanted_(std::move(wanted)) {
    // The timer is parented to this object, so it stops ticking when the object is destroyed.
    auto* timer = new QTimer(this);
    timer->setInterval(INTERVAL);
    connect(timer, &QTimer::timeout, this, &ApplicationStatus::ask);
    timer->start();
    ask();
}

void ApplicationStatus::ask() {
    // asking_ keeps one question out at a time: a tick that arrives while one is out is skipped,
    // not queued.
    if (asking_ || (wanted_ && !wanted_())) return;
    asking_ = true;
    // The application answers at once, but one that hangs would hold the window: off the Qt thread.
    ui::runOffQt(
        this, [folder = folder_] { return ui::SingleInstance(folder).askStatus(); },
        [](ApplicationStatus& asker, std::optional<ui::SingleInstance::Status> status) {
            // Cleared before the comparison, so the next tick can ask again even when the answer
            // has not changed.
            asker.asking_ = false;
            if (status == asker.status_) return;
            asker.status_ = std::move(status);
            Q_EMIT asker.changed();
        });
}

}  // namespace twn::share
