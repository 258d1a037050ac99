#pragma once
// The signals that ask a desktop program to end: SIGINT (Ctrl+C), SIGTERM (the session or a kill)
// and SIGHUP (the terminal it ran in was closed). Each is turned into `received` on the Qt thread,
// so the program ends in the same order as when its user quits: a signal handler may do next to
// nothing itself.

#include <QObject>

#include <array>

#include <signal.h>

class QSocketNotifier;

namespace twn::ui {

class QuitSignals final : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> ROUTED{SIGINT, SIGTERM, SIGHUP};

    /// One per process. Where no pipe can be made the signals keep their default, which ends the
    /// process at once, and a line says so in the system log.
    explicit QuitSignals(QObject* parent = nullptr);

    /// Whether the signals reach `received`.
    [[nodiscard]] bool routed() const { return notifier_ != nullptr; }

Q_SIGNALS:
    /// One of the signals arrived; told once for each burst of them.
    void received();

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace twn::ui
