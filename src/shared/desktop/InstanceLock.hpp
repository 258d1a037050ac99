#pragma once
// One receiving process per data folder: the process that receives holds an exclusive lock on a
// file in the data folder for as long as it runs, and a second one fails to start with a clear
// message. A send-only process takes no lock, so it runs beside the receiving one. The lock is the
// kernel's (flock), so it ends with the process however the process ends; the file stays.

#include <stdexcept>
#include <string>
#include <string_view>

namespace twn::shared::desktop {

/// The lock could not be taken: another process holds it (`heldElsewhere`), or the lock file could
/// not be opened or locked.
class InstanceLockException : public std::runtime_error {
public:
    InstanceLockException(const std::string& message, bool heldElsewhere)
        : std::runtime_error(message), heldElsewhere_(heldElsewhere) {}

    [[nodiscard]] bool heldElsewhere() const noexcept { return heldElsewhere_; }

private:
    bool heldElsewhere_;
};

class InstanceLock {
public:
    /// The lock file's name inside the data folder.
    static constexpr std::string_view FILE_NAME = "receiving.lock";

    /// Takes the lock of `dataDirectory`, which must exist, without waiting. Throws
    /// InstanceLockException: "another Tarnwick process is already receiving with the data folder
    /// <path>" when one holds it, "cannot lock <lock file>: <reason>" when the file fails.
    [[nodiscard]] static InstanceLock acquire(const std::string& dataDirectory);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    /// Gives the lock up.
    ~InstanceLock();

    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void release() noexcept;

    int fd_ = -1;
    std::string path_;
};

}  // namespace twn::shared::desktop
