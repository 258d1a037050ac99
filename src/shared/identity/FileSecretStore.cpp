#include "shared/identity/FileSecretStore.hpp"

#include "core/async/Offload.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/identity/SecretStoreException.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twn::shared::identity {

using core::crypto::SecretBytes;

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;

[[noreturn]] void fail(const std::string& prefix, int error) {
    throw SecretStoreException(prefix + ": " + files::PosixException::reason(error));
}

/// Closes on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    [[nodiscard]] int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) (void)::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void createFolder(const std::string& folder) {
    if (folder.empty()) return;
    const std::string parent = parentOf(folder);
    if (!parent.empty() && parent != folder) {
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0) createFolder(parent);
    }
    if (::mkdir(folder.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) fail("cannot create " + folder, errno);
}

/// How many symbolic links are followed from the secret's place before it counts as a loop.
constexpr int MAX_LINKS = 40;

/// Where the secret's bytes are: `path` itself, or the end of the symbolic links that start there,
/// which may not exist.
std::string linkEnd(const std::string& path, const std::string& prefix) {
    std::string place = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(place.c_str(), &st) != 0) {
            if (errno == ENOENT) return place;
            fail(prefix, errno);
        }
        if (!S_ISLNK(st.st_mode)) return place;
        if (hops == MAX_LINKS) fail(prefix, ELOOP);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(place.c_str(), target.data(), target.size());
        if (n < 0) fail(prefix, errno);
        if (static_cast<std::size_t>(n) == target.size()) fail(prefix, ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(n));
        const auto slash = place.rfind('/');
        if (!target.empty() && target.front() != '/' && slash != std::string::npos)
            target = place.substr(0, slash + 1) + target;
        place = std::move(target);
    }
}

/// Flushes the folder that holds `path`, so a rename in it lasts.
void flushFolderOf(const std::string& path, const std::string& prefix) {
    const std::string parent = parentOf(path);
    const std::string folder = path.find('/') == std::string::npos ? "." : (parent.empty() ? "/" : parent);
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail(prefix, errno);
    if (::fsync(fd.get()) != 0) fail(prefix, errno);
}

/// "20261216T102000Z" for now.
std::string nowStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return stamp;
}

/// How many names a keep-aside tries when others of the same second are taken.
constexpr int MAX_ASIDE_NAMES = 100;

/// Renames `from` to `to` unless `to` is taken; false when it is. A file system that cannot refuse
/// a taken name in the rename itself is asked first.
bool renameToFreeName(const std::string& from, const std::string& to, const std::string& prefix) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL) fail(prefix, errno);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (errno != ENOENT) fail(prefix, errno);
    if (::rename(from.c_str(), to.c_str()) != 0) fail(prefix, errno);
    return true;
}

}  // namespace

void FileSecretStore::notAKey(const std::string& prefix) const {
    noteWhereLinkLeads(prefix);
    throw SecretStoreException(SecretStoreException::Kind::NotAKey, path_ + " is not a key");
}

void FileSecretStore::noteWhereLinkLeads(const std::string& prefix) const {
    const std::string end = linkEnd(path_, prefix);
    if (end != path_) noteLinkEnd(end);
}

std::optional<FileSecretStore::Aside> FileSecretStore::keepAside(const std::string& place, const std::string& prefix) {
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(prefix, errno);
    }
    // A second name keeps the place filled until the new key is renamed over it; a folder, or a file
    // system without hard links, has its one name moved instead.
    const bool linkable = !S_ISDIR(st.st_mode);
    const std::string aside = place + std::string(KEPT_ASIDE_SUFFIX) + nowStamp();
    for (int n = 1; n <= MAX_ASIDE_NAMES; ++n) {
        const std::string name = n == 1 ? aside : aside + "-" + std::to_string(n);
        if (linkable) {
            if (::link(place.c_str(), name.c_str()) == 0) return Aside{name, true};
            if (errno == EEXIST) continue;
            if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) fail(prefix, errno);
        }
        if (renameToFreeName(place, name, prefix)) return Aside{name, false};
    }
    fail(prefix, EEXIST);
}

void FileSecretStore::putBack(const Aside& aside, const std::string& place) noexcept {
    try {
        if (aside.linked) {
            // The place still holds it under its own name.
            (void)::unlink(aside.name.c_str());
        } else {
            (void)renameToFreeName(aside.name, place, "");
        }
    } catch (const SecretStoreException&) {
        // It stays under the name it was set aside with.
    }
}

std::optional<SecretBytes> FileSecretStore::readNow() const {
    const std::string prefix = "cannot read " + path_;
    // Not blocking: a FIFO put at the path must not stop the start until someone writes to it.
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        // A socket refuses to be opened; it is no key either.
        struct stat there {};
        if (error != ENOENT && ::stat(path_.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) notAKey(prefix);
        if (error != ENOENT) fail(prefix, error);
        // A link that leads nowhere was put there by someone for a key: that key is missing (on a
        // disk that is not mounted, say), and a new one must not take its place.
        const std::string end = linkEnd(path_, prefix);
        if (end != path_) {
            noteLinkEnd(end);
            throw SecretStoreException(SecretStoreException::Kind::Missing,
                                       path_ + " links to " + end + ", which is missing");
        }
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(prefix, errno);
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(MAX_SIZE)) notAKey(prefix);
    // Where the bytes are is what the user is told, should they be no key.
    noteWhereLinkLeads(prefix);
    SecretBytes secret(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::read(fd.get(), secret.data() + done, secret.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(prefix, errno);
        }
        if (n == 0) throw SecretStoreException(prefix + ": the file ended before its size");
        done += static_cast<std::size_t>(n);
    }
    return secret;
}

void FileSecretStore::writeNow(std::span<const std::uint8_t> secret) const {
    // A symbolic link is written through, never replaced: the key goes where it leads. Its folder is
    // not made here: it may be the mount point of a disk that is not there.
    const std::string place = linkEnd(path_, "cannot write " + path_);
    const std::string prefix = "cannot write " + (place == path_ ? path_ : place + " (linked from " + path_ + ")");
    if (place == path_) {
        createFolder(parentOf(path_));
    } else {
        noteLinkEnd(place);
        // The disk the link leads onto is not there: what was kept there is still missing.
        const std::string folder = parentOf(place);
        struct stat st {};
        if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            throw SecretStoreException(SecretStoreException::Kind::Missing,
                                       prefix + ": the folder " + folder + " is missing");
        }
    }
    const std::string writing = place + std::string(WRITING_SUFFIX);
    if (::unlink(writing.c_str()) != 0 && errno != ENOENT) fail(prefix, errno);
    Fd fd(::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE));
    if (fd.get() < 0) fail(prefix, errno);
    std::size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::write(fd.get(), secret.data() + done, secret.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(prefix, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fail(prefix, errno);
    fd.close();
    // What is there may be the key other devices trust, or bytes the user still wants: it is renamed
    // aside, never written over, and only once the new key is whole beside it.
    const std::optional<Aside> aside = keepAside(place, prefix);
    if (::rename(writing.c_str(), place.c_str()) != 0) {
        const int error = errno;
        if (aside) putBack(*aside, place);
        fail(prefix, error);
    }
    flushFolderOf(place, prefix);
}

SecretPlace FileSecretStore::place() const {
    std::lock_guard lock(mutex_);
    return SecretPlace{false, path_, linkedTo_};
}

void FileSecretStore::noteLinkEnd(const std::string& end) const {
    std::lock_guard lock(mutex_);
    linkedTo_ = end;
}

asio::awaitable<std::optional<SecretBytes>> FileSecretStore::read() {
    auto work = [this] { return readNow(); };
    co_return co_await core::async::offload(io_, std::move(work));
}

asio::awaitable<void> FileSecretStore::write(std::span<const std::uint8_t> secret) {
    auto work = [this, secret] { writeNow(secret); };
    co_await core::async::offload(io_, std::move(work));
}

}  // namespace twn::shared::identity
