#include "shared/desktop/InstanceLock.hpp"

#include "shared/files/PosixException.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace twn::shared::desktop {

InstanceLock InstanceLock::acquire(const std::string& dataDirectory) {
    std::string path = dataDirectory + "/" + std::string(FILE_NAME);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) throw InstanceLockException("cannot lock " + path + ": " + files::PosixException::reason(errno), false);
    // The lock belongs to this open file description, so a second open in the same process is
    // refused as well, and a child process started later never inherits it (O_CLOEXEC).
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            throw InstanceLockException(
                "another Tarnwick process is already receiving with the data folder " + dataDirectory, true);
        }
        throw InstanceLockException("cannot lock " + path + ": " + files::PosixException::reason(error), false);
    }
    return InstanceLock(fd, std::move(path));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() noexcept {
    // Closing the only descriptor of the open file ends the lock.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace twn::shared::desktop
