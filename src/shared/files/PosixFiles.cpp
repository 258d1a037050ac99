#include "shared/files/PosixFiles.hpp"

#include "shared/files/PosixException.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace twn::shared::files {
namespace {

FileFacts factsOf(const struct stat& st) {
    FileFacts facts;
    facts.size = static_cast<std::int64_t>(st.st_size);
    facts.modifiedAt = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    facts.isFile = S_ISREG(st.st_mode);
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.links = static_cast<std::uint64_t>(st.st_nlink);
    return facts;
}

/// The folder whose entry `path` is, as a path the system can open.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

PosixFiles::Descriptor openWith(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw PosixException("cannot open " + path);
    return PosixFiles::Descriptor(fd, path);
}

/// Whether the ext2/3/4 file system that holds `open` keeps a journal. The ext4 driver lists a
/// data mode among its options only then; where the options cannot be read (the ext2 driver, no
/// /proc or /sys) the answer is no, which only costs a flush of each file on an older kernel.
bool keepsJournal(const PosixFiles::Descriptor& open) {
    struct stat st {};
    if (::fstat(open.fd(), &st) != 0) return false;
    const std::string device =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    char link[PATH_MAX];
    const ssize_t n = ::readlink(device.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return false;
    const std::string_view target(link, static_cast<std::size_t>(n));
    const std::string_view name = target.substr(target.rfind('/') + 1);
    if (name.empty()) return false;
    std::string options;
    try {
        options = PosixFiles::readAll("/proc/fs/ext4/" + std::string(name) + "/options");
    } catch (const PosixException&) {
        return false;
    }
    for (std::size_t at = 0; at < options.size();) {
        const std::size_t end = std::min(options.find_first_of(" \n,", at), options.size());
        if (std::string_view(options).substr(at, end - at).starts_with("data=")) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

PosixFiles::Descriptor::Descriptor(Descriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PosixFiles::Descriptor& PosixFiles::Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileFacts PosixFiles::Descriptor::facts() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw PosixException("cannot examine " + path_);
    return factsOf(st);
}

std::int64_t PosixFiles::Descriptor::size() const {
    return facts().size;
}

void PosixFiles::Descriptor::empty() {
    if (::ftruncate(fd_, 0) != 0) throw PosixException("cannot empty " + path_);
}

void PosixFiles::Descriptor::seek(std::int64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        throw PosixException("cannot move within " + path_);
    }
}

void PosixFiles::Descriptor::writeAll(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PosixException("cannot write " + path_);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::int32_t PosixFiles::Descriptor::read(std::span<std::uint8_t> buffer, std::int32_t offset, std::int32_t length) {
    if (offset < 0 || length < 0 ||
        static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > buffer.size()) {
        throw std::out_of_range("read range outside the buffer");
    }
    if (length == 0) return 0;
    ssize_t n;
    do {
        n = ::read(fd_, buffer.data() + offset, static_cast<std::size_t>(length));
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw PosixException("cannot read " + path_);
    return n == 0 ? -1 : static_cast<std::int32_t>(n);
}

void PosixFiles::Descriptor::flush() {
    if (::fsync(fd_) != 0) throw PosixException("cannot flush " + path_);
}

void PosixFiles::Descriptor::flushFileSystem() {
    if (::syncfs(fd_) != 0) throw PosixException("cannot flush the file system of " + path_);
}

void PosixFiles::Descriptor::setModifiedAt(std::int64_t modifiedAt) {
    // Floor division, so that times before 1970 keep a non-negative nanosecond part.
    std::int64_t seconds = modifiedAt / 1000;
    std::int64_t millis = modifiedAt % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(seconds), static_cast<long>(millis * 1000000)}};
    if (::futimens(fd_, times) != 0) throw PosixException("cannot set the time of " + path_);
}

void PosixFiles::Descriptor::close() noexcept {
    if (fd_ >= 0) {
        (void)::close(fd_);
        fd_ = -1;
    }
}

void PosixFiles::createDirectory(const std::string& path) {
    if (examine(path)) return;
    const std::string parent = parentOf(path);
    if (!parent.empty() && parent != path) createDirectory(parent);
    if (::mkdir(path.c_str(), FOLDER_MODE) != 0) {
        if (errno != EEXIST) throw PosixException("cannot create " + path);
        return;
    }
    // A file later flushed and reported stored in here is only as durable as this folder's name.
    if (!parent.empty() && parent != path) flushDirectory(parent);
}

std::vector<std::string> PosixFiles::listDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) return {};
        throw PosixException("cannot list " + path);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                const int error = errno;
                ::closedir(dir);
                throw PosixException("cannot list " + path, error);
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

void PosixFiles::deleteFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw PosixException("cannot delete " + path);
}

std::optional<FileFacts> PosixFiles::examine(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw PosixException("cannot examine " + path);
    }
    return factsOf(st);
}

std::optional<FileFacts> PosixFiles::examineEntry(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw PosixException("cannot examine " + path);
    }
    return factsOf(st);
}

PosixFiles::Descriptor PosixFiles::openForWriting(const std::string& path) {
    return openWith(path, O_WRONLY | O_CREAT | O_NOFOLLOW, FILE_MODE);
}

PosixFiles::Descriptor PosixFiles::createNew(const std::string& path) {
    return openWith(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, FILE_MODE);
}

PosixFiles::Descriptor PosixFiles::openExisting(const std::string& path) {
    return openWith(path, O_WRONLY | O_NOFOLLOW);
}

PosixFiles::Descriptor PosixFiles::openForReading(const std::string& path) {
    return openWith(path, O_RDONLY);
}

bool PosixFiles::linkNew(const std::string& existing, const std::string& newPath) {
    // Without AT_SYMLINK_FOLLOW a link at `existing` is linked as itself, never its target.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, newPath.c_str(), 0) == 0) return true;
    if (errno == EEXIST) return false;
    throw PosixException("cannot link " + newPath);
}

bool PosixFiles::moveNew(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    throw PosixException("cannot move to " + to);
}

void PosixFiles::moveOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw PosixException("cannot move to " + to);
}

void PosixFiles::writeText(const std::string& path, std::string_view text) {
    const std::string writing = path + std::string(WRITING_SUFFIX);
    {
        Descriptor d = createReplacing(writing);
        d.writeAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        d.flush();
    }
    moveOver(writing, path);
    flushDirectory(folderOf(path));
}

void PosixFiles::writeNewText(const std::string& path, std::string_view text) {
    createReplacing(path).writeAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string PosixFiles::readAll(const std::string& path) {
    Descriptor d = openForReading(path);
    std::string text;
    std::uint8_t chunk[4096];
    for (;;) {
        const std::int32_t n = d.read(chunk, 0, sizeof chunk);
        if (n < 0) break;
        text.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
    }
    return text;
}

void PosixFiles::flushDirectory(const std::string& path) {
    openFolder(path).flush();
}

PosixFiles::Descriptor PosixFiles::openFolder(const std::string& path) {
    return openWith(path, O_RDONLY | O_DIRECTORY);
}

bool PosixFiles::flushesFileSystem(const Descriptor& open) {
    struct statfs fs {};
    if (::fstatfs(open.fd(), &fs) != 0) throw PosixException("cannot examine the file system of " + open.path());
    static const std::string release = [] {
        struct utsname names {};
        return ::uname(&names) == 0 ? std::string(names.release) : std::string();
    }();
    const auto type = static_cast<std::int64_t>(fs.f_type);
    return flushesFileSystem(type, type != EXT4_SUPER_MAGIC || keepsJournal(open), release);
}

bool PosixFiles::flushesFileSystem(std::int64_t type, bool journalled, std::string_view release) {
    // Only local file systems whose syncfs writes every file's data and reports its write-back
    // errors as an fsync of the file would. The rest may not: FUSE and overlays may skip it, network
    // file systems (NFS, SMB) and stacked ones (ecryptfs) may leave data with a server or a lower
    // layer, and of a file system we do not know we cannot tell. virtio-fs shares FUSE's type and
    // does flush; telling it apart is not worth a guess, so it takes the slower way with the others.
    bool withoutJournal = false;
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
            withoutJournal = !journalled;
            break;
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
            break;
        default:
            return false;
    }
    int major = 0;
    int minor = 0;
    const char* const end = release.data() + release.size();
    const auto [afterMajor, majorError] = std::from_chars(release.data(), end, major);
    if (majorError != std::errc() || afterMajor == end || *afterMajor != '.') return false;
    if (std::from_chars(afterMajor + 1, end, minor).ec != std::errc()) return false;
    // Before 5.17 syncfs drops the error of the file system's own sync. A journalled file system
    // whose commit fails shuts down, so the next flush fails too; ext2/3/4 without a journal then
    // tells nothing at all.
    const int since = withoutJournal ? 17 : 8;
    return major > 5 || (major == 5 && minor >= since);
}

std::uint64_t PosixFiles::freeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) throw PosixException("cannot measure " + path);
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::string PosixFiles::parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

PosixFiles::Descriptor PosixFiles::createReplacing(const std::string& path) {
    try {
        return createNew(path);
    } catch (const PosixException& e) {
        if (e.errorNumber() != EEXIST) throw;
    }
    deleteFile(path);
    return createNew(path);
}

}  // namespace twn::shared::files
