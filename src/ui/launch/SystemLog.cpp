#include "ui/launch/SystemLog.hpp"

#include <syslog.h>

namespace twn::ui {

namespace {

class Syslog final : public SystemLog {
public:
    Syslog() { openlog(IDENT, LOG_PID, LOG_USER); }

    void write(std::string_view line) override {
        // The line is data, never a format: a "%" in a file name must not be read as one.
        syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    }

private:
    /// openlog keeps the pointer, so it must live as long as the process.
    static constexpr const char* IDENT = "tarnwick";
};

}  // namespace

SystemLog& systemLog() {
    static Syslog log;
    return log;
}

void CapturedLog::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> CapturedLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace twn::ui
