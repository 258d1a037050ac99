#include "shared/storage/FileDocumentStore.hpp"

#include "core/async/Offload.hpp"
#include "shared/storage/DocumentException.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace twn::shared::storage {
namespace {

/// A failed system call, carried inside the pool's work until it becomes a DocumentException.
struct FileError {
    std::string description;
};

[[noreturn]] void fail(int error) {
    throw FileError{std::generic_category().message(error)};
}

/// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    /// Closes now and reports the failure of close itself (a late write error on some file systems).
    void close() {
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(errno);
    }

private:
    int fd_;
};

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

/// mkdir -p with FOLDER_MODE for each folder it makes; folders that exist are left as they are.
void makeFolders(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return;
    if (::mkdir(path.c_str(), FileDocumentStore::FOLDER_MODE) == 0) return;
    int error = errno;
    if (error == ENOENT) {
        const std::string parent = parentOf(path);
        if (parent != path) {
            makeFolders(parent);
            if (::mkdir(path.c_str(), FileDocumentStore::FOLDER_MODE) == 0) return;
            error = errno;
        }
    }
    if (error == EEXIST) {
        struct stat facts {};
        if (::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) return;
        fail(ENOTDIR);
    }
    fail(error);
}

/// Writes the pieces in order, many in one call.
void writeAll(int fd, const DocumentPieces& pieces) {
    std::vector<struct iovec> parts;
    parts.reserve(pieces.size());
    for (const auto& piece : pieces) {
        if (!piece->empty()) parts.push_back({const_cast<std::uint8_t*>(piece->data()), piece->size()});
    }
    std::size_t next = 0;
    while (next < parts.size()) {
        const auto count = static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, parts.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        // A short write ends inside some piece: go on from where it stopped.
        auto left = static_cast<std::size_t>(n);
        while (next < parts.size() && left >= parts[next].iov_len) left -= parts[next++].iov_len;
        if (left > 0) {
            parts[next].iov_base = static_cast<std::uint8_t*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
}

void syncFolder(const std::string& directory) {
    Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) fail(errno);
    if (::fsync(folder.get()) != 0) fail(errno);
    folder.close();
}

/// A name no document can have (documents never begin with "."), unique within the process.
std::string temporaryPath(const std::string& directory, const std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    return directory + "/." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

void writeDocument(const std::string& directory, const std::string& name, const std::string& path,
                   const DocumentPieces& content) {
    makeFolders(directory);
    std::string temporary;
    int fd = -1;
    do {
        temporary = temporaryPath(directory, name);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FileDocumentStore::DOCUMENT_MODE);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0) fail(errno);
    Descriptor file(fd);
    try {
        writeAll(file.get(), content);
        if (::fsync(file.get()) != 0) fail(errno);
        file.close();
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename is only durable once the folder's entry is on disk too.
    syncFolder(directory);
}

std::optional<Bytes> readDocument(const std::string& path) {
    // Non-blocking, so that a FIFO put where a document belongs cannot hang the pool.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail(errno);
    }
    struct stat facts {};
    if (::fstat(file.get(), &facts) != 0) fail(errno);
    if (S_ISDIR(facts.st_mode)) fail(EISDIR);
    if (!S_ISREG(facts.st_mode)) throw FileError{"not a regular file"};
    Bytes content;
    content.reserve(static_cast<std::size_t>(facts.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
        content.insert(content.end(), buffer, buffer + n);
    }
    return content;
}

void removeDocument(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) fail(errno);
}

/// What a job on the pool hands back: its value, or the description of its FileError.
template <class V>
struct FileOutcome {
    std::optional<V> value;
    std::optional<std::string> failure;
};

/// Runs `work` on the pool and turns its FileError into the DocumentException that names `name`.
/// The job owns everything it touches and hands its failure back inside its result, so it refers
/// to nothing of this frame: its safety does not hang on how long a cancelled caller waits for it.
template <class F>
auto onFiles(asio::thread_pool& pool, const std::string& name, F work) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Outcome = FileOutcome<std::conditional_t<std::is_void_v<R>, bool, R>>;
    auto guarded = [work = std::move(work)]() mutable -> Outcome {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                outcome.value = true;
            } else {
                outcome.value = work();
            }
        } catch (const FileError& error) {
            outcome.failure = error.description;
        }
        return outcome;
    };
    Outcome outcome = co_await core::async::offload(pool, std::move(guarded));
    if (outcome.failure) throw DocumentException("document " + name + ": " + *outcome.failure);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace

FileDocumentStore::FileDocumentStore(std::string directory, asio::thread_pool& pool)
    : directory_(std::move(directory)), pool_(pool) {
    // An empty folder would put every document at the root of the file system.
    if (directory_.empty()) throw std::invalid_argument("no folder for the documents");
}

asio::awaitable<void> FileDocumentStore::remove(std::string name) {
    requireDocumentName(name);
    auto work = [path = directory_ + "/" + name] { removeDocument(path); };
    co_await onFiles(pool_, name, std::move(work));
}

asio::awaitable<std::optional<Bytes>> FileDocumentStore::read(std::string name) {
    requireDocumentName(name);
    auto work = [path = directory_ + "/" + name] { return readDocument(path); };
    co_return co_await onFiles(pool_, name, std::move(work));
}

asio::awaitable<void> FileDocumentStore::write(std::string name, Bytes content) {
    co_await writePieces(std::move(name), onePiece(std::move(content)));
}

asio::awaitable<void> FileDocumentStore::writePieces(std::string name, DocumentPieces pieces) {
    requireDocumentName(name);
    auto work = [directory = directory_, name, path = directory_ + "/" + name, pieces = std::move(pieces)]() mutable {
        // Let go of before the result goes back: the job itself may be destroyed after the caller
        // has gone on to its next save, which would hold a second whole document meanwhile.
        const DocumentPieces written = std::move(pieces);
        writeDocument(directory, name, path, written);
    };
    co_await onFiles(pool_, name, std::move(work));
}

}  // namespace twn::shared::storage
