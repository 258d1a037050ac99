#pragma once
// The mode of a path, for the desktop tests that check what the files they made may be opened by.

#include <string>

#include <sys/stat.h>

namespace twn::shared::desktop {

/// The type and permission bits of `path`, or 0 when it cannot be looked at.
inline mode_t modeOf(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return 0;
    return facts.st_mode;
}

}  // namespace twn::shared::desktop
