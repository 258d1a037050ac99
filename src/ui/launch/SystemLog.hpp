#pragma once
// Where the desktop programs write the few lines an administrator may need (a configuration that
// was ignored, a failure the user cannot act on): the system log, or, in tests, a list.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace twn::ui {

class SystemLog {
public:
    virtual ~SystemLog() = default;
    /// One line, without its end of line. Any thread.
    virtual void write(std::string_view line) = 0;
};

/// The system log (`syslog`) under the ident "tarnwick", for the life of the process.
[[nodiscard]] SystemLog& systemLog();

/// Keeps every line written, for tests to read.
class CapturedLog final : public SystemLog {
public:
    void write(std::string_view line) override;
    [[nodiscard]] std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace twn::ui
