#include "ui/launch/QuitWatchdog.hpp"

#include "ui/launch/SystemLog.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <syslog.h>

namespace twn::ui {

void QuitWatchdog::arm(int status, std::chrono::milliseconds limit) {
    static std::once_flag armed;
    std::call_once(armed, [status, limit] {
        // Opens the log under our name now, so the line below needs none of our objects.
        (void)systemLog();
        std::thread([status, deadline = std::chrono::steady_clock::now() + limit] {
            std::this_thread::sleep_until(deadline);
            ::syslog(LOG_NOTICE, "%s", "the core did not close in time; Tarnwick ends without waiting for it");
            std::fflush(nullptr);
            std::_Exit(status);
        }).detach();
    });
}

}  // namespace twn::ui
