#include "ui/launch/QuitSignals.hpp"

#include "ui/launch/SystemLog.hpp"

#include <QSocketNotifier>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace twn::ui {

namespace {

/// The self-pipe: the handler writes one byte into [0], the Qt loop reads [1].
std::array<int, 2> quitSignalPipe{-1, -1};

void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; the byte is not needed then.
    [[maybe_unused]] const auto written = ::write(quitSignalPipe[0], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (quitSignalPipe[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quitSignalPipe.data()) != 0) {
        systemLog().write("SIGINT, SIGTERM and SIGHUP end Tarnwick without closing it in order: no signal pipe");
        return;
    }
    notifier_ = new QSocketNotifier(quitSignalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int routed : ROUTED) ::sigaction(routed, &action, nullptr);
}

void QuitSignals::drain() {
    std::array<char, 16> bytes{};
    while (::read(quitSignalPipe[1], bytes.data(), bytes.size()) > 0) {
    }
    Q_EMIT received();
}

}  // namespace twn::ui
