/*
 * Runs the peer program as a child whose standard output is a pipe the test reads and whose
 * standard error goes to a temporary file. readSome polls the pipe and appends bytes to pending_,
 * takeLines turns each complete line into a JSON event in events_, and waitFor and wait drive
 * those reads until an event arrives, the output ends or a deadline passes. status_ holds the exit
 * status once the child is reaped; the destructor, signal and wait all check it, so the child is
 * reaped once and is not signalled afterwards.
 */
#include "PeerProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace twn::test::e2e {

// TWN_PEER_PROGRAM is a macro the build defines.
std::string peerProgram() {
    return TWN_PEER_PROGRAM;
}

PeerProcess::PeerProcess(std::vector<std::string> arguments, std::vector<std::string> launcher) {
    // mkstemp replaces the XXXXXX with a unique suffix and opens the file.
    char errorsTemplate[] = "/tmp/twn-peer-stderr-XXXXXX";
    const int errorsFd = ::mkstemp(errorsTemplate);
    if (errorsFd < 0) throw std::runtime_error("cannot make a file for the peer's errors");
    errorsPath_ = errorsTemplate;
    int pipeFds[2];
    // With O_CLOEXEC the pipe's own descriptors close at exec; only the duplicate on standard
    // output survives in the child.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");

    // The launcher's words come first, so execvp runs the launcher and the program path becomes
    // one of its arguments.
    std::vector<std::string> argv = std::move(launcher);
    argv.push_back(peerProgram());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);

    pid_ = ::fork();
    // In the child, execvp searches PATH for the first word; when it fails the child exits at once
    // with 127 and runs none of the parent's code.
    if (pid_ < 0) throw std::runtime_error("cannot start the peer");
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(errorsFd, STDERR_FILENO);
        ::execvp(argvPointers[0], argvPointers.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(errorsFd);
    // The parent drops the pipe's write end so that reads reach end of file once the child side
    // closes its output.
    out_ = pipeFds[0];
}

// A process never waited for is killed and reaped here.
PeerProcess::~PeerProcess() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (!errorsPath_.empty()) ::unlink(errorsPath_.c_str());
}

bool PeerProcess::readSome(std::chrono::steady_clock::time_point until) {
    if (ended_) return false;
    // The remaining time is clamped to zero, so a passed deadline becomes a single poll that does
    // not block.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd watched{.fd = out_, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    // A timeout returns false while `ended_` stays false; an interrupted poll returns true so the
    // caller tries again.
    if (ready <= 0) return ready < 0 && errno == EINTR;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    // Zero bytes means end of output: complete lines are flushed into events, and any text after
    // the last newline stays in `pending_`.
    if (n <= 0) {
        ended_ = true;
        takeLines();
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    takeLines();
    return true;
}

void PeerProcess::takeLines() {
    std::size_t end = 0;
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // Parsing without exceptions marks bad JSON as discarded.
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        // Bad JSON, non-objects and objects without an "event" key are kept as "unreadable" events
        // holding the raw line.
        if (event.is_discarded() || !event.is_object() || !event.contains("event")) {
            event = {{"event", "unreadable"}, {"line", line}};
        }
        events_.push_back(std::move(event));
    }
}

// Events before the match are skipped for later calls but stay in `events_`.
std::optional<nlohmann::json> PeerProcess::waitFor(const std::string& name, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
        for (; seen_ < events_.size(); ++seen_) {
            // Returns a copy and moves `seen_` past the match, so the next call starts after it.
            if (events_[seen_].value("event", "") == name) return events_[seen_++];
        }
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        // If the final read ended the output but still added events, the loop scans them before
        // giving up.
        if (!readSome(until) && ended_) {
            if (seen_ == events_.size()) return std::nullopt;
        }
    }
}

int PeerProcess::wait(std::chrono::milliseconds patience) {
    if (status_) return *status_;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!ended_ && std::chrono::steady_clock::now() < until) readSome(until);
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
        // -1 marks a child that had to be killed after `patience` ran out.
        status_ = -1;
        return -1;
    }
    int raw = 0;
    // The wait is retried while a signal interrupts it.
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // A death by signal becomes 128 plus its number: SIGTERM (15) gives 143, SIGKILL (9) gives
    // 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

void PeerProcess::signal(int signal) const {
    // After the child is reaped its pid may belong to another process, so no signal is sent then.
    if (!status_) ::kill(pid_, signal);
}

std::string PeerProcess::errors() const {
    // Reads the whole file again on every call.
    std::ifstream in(errorsPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace twn::test::e2e
