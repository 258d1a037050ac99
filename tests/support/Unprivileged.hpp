#pragma once
// Permission checks bind only an unprivileged user: as root, a check runs in a child process that
// has become the user "nobody"; otherwise it runs here.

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
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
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
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

}  // namespace twn::test
