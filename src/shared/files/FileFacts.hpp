#pragma once
// What the file-system layer learns of a path.

#include <sys/types.h>
#include <cstdint>

namespace twn::shared::files {

struct FileFacts {
    std::int64_t size = 0;
    /// Milliseconds since 1970, the nanoseconds cut off (never rounded up).
    std::int64_t modifiedAt = 0;
    /// A regular file (not a folder, link, device, socket ...).
    bool isFile = false;
    /// Which file it is: two names with equal device and inode are one file.
    dev_t device = 0;
    ino_t inode = 0;
    /// How many names the file has.
    std::uint64_t links = 0;
};

}  // namespace twn::shared::files
