#pragma once
// Permission checks bind only an unprivileged user: as root, a check runs in a child process that
// has become the user "nobody"; otherwise it runs here.

#include <csignal>
#include <functional>
#include <optional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace twn::test {

/// The uid and gid of "nobody" on Debian.
inline constexpr uid_t NOBODY = 65534;

/// Whether `check` held, run as an unprivileged user; none when no such user can be become. In
/// the child only `check` runs: it must make its own loop and threads, and report through its
/// result (gtest's assertions there are not seen).
inline std::optional<bool> asUnprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    // A child forked from this threaded process that starts threads of its own now and then hangs
    // in the sanitizer's runtime: a hung child is ended by its alarm and the check runs again.
    constexpr unsigned CHILD_SECONDS = 10;
    constexpr int ATTEMPTS = 4;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const pid_t child = ::fork();
        if (child < 0) return std::nullopt;
        if (child == 0) {
            ::alarm(CHILD_SECONDS);
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(77);
            bool held = false;
            try {
                held = check();
            } catch (...) {
                held = false;
            }
            ::_exit(held ? 0 : 1);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return std::nullopt;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) continue;
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
        return WEXITSTATUS(status) == 0;
    }
    return false;
}

}  // namespace twn::test
