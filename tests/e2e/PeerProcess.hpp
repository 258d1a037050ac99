#pragma once
// One tarnwick-peer process of an end-to-end test: started with its arguments, its JSON-line events
// read from its standard output as they come, its standard error kept for the failure message. The
// process is killed and reaped when the object goes, whatever the test did.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace twn::test::e2e {

/// The program under test (set by the build).
[[nodiscard]] std::string peerProgram();

class PeerProcess {
public:
    /// How long any wait of a test may take before the test fails: long enough for a loaded
    /// sanitizer build, short enough that a hang ends the test instead of the test run.
    static constexpr std::chrono::seconds PATIENCE{120};

    /// Runs the program with `arguments`, through `launcher` when one is given (a command prefix
    /// such as "nsenter --target PID --net" that runs the program elsewhere in its place).
    explicit PeerProcess(std::vector<std::string> arguments, std::vector<std::string> launcher = {});
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    /// The next event whose "event" is `name` (earlier events of other names are kept for `events`);
    /// none when the process ended, or `patience` passed, first.
    [[nodiscard]] std::optional<nlohmann::json> waitFor(const std::string& name,
                                                        std::chrono::milliseconds patience = PATIENCE);
    /// Every event read so far, in order.
    [[nodiscard]] const std::vector<nlohmann::json>& events() const { return events_; }
    /// Reads until the process closes its output, then reaps it: its exit status, or 128 + signal.
    /// Kills it (and fails the wait with -1) after `patience`.
    int wait(std::chrono::milliseconds patience = PATIENCE);
    /// Sends `signal` to the process.
    void signal(int signal) const;
    /// What the process wrote to standard error so far.
    [[nodiscard]] std::string errors() const;
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    /// Reads what is there within `until`; false once the output has ended.
    bool readSome(std::chrono::steady_clock::time_point until);
    void takeLines();

    pid_t pid_ = -1;
    int out_ = -1;
    std::string errorsPath_;
    std::string pending_;
    std::vector<nlohmann::json> events_;
    std::size_t seen_ = 0;
    bool ended_ = false;
    std::optional<int> status_;
};

}  // namespace twn::test::e2e
