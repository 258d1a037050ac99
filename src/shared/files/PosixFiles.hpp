#pragma once
// The thin layer through which received and outgoing files reach the Linux file interface:
// folders, facts, opening, reading, writing, durable flushing, and links and renames that never
// replace an existing name. No state; every call blocks, so callers run it on the offload pool.
// Paths are bytes, handed to the system unchanged. Every failure is a `PosixException` naming the
// step and the path.

#include "shared/files/FileFacts.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::files {

class PosixFiles {
public:
    /// Mode of files we create (before the umask).
    static constexpr unsigned FILE_MODE = 0644;
    /// Mode of folders we create (before the umask).
    static constexpr unsigned FOLDER_MODE = 0755;
    /// Suffix of the temporary sibling that `writeText` renames over its file.
    static constexpr std::string_view WRITING_SUFFIX = ".writing";

    /// One open file, closed when it is destroyed or by `close`; movable, not copyable.
    class Descriptor {
    public:
        Descriptor() = default;
        Descriptor(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
        Descriptor(Descriptor&& other) noexcept;
        Descriptor& operator=(Descriptor&& other) noexcept;
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor() { close(); }

        [[nodiscard]] int fd() const noexcept { return fd_; }
        [[nodiscard]] const std::string& path() const noexcept { return path_; }
        [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }

        /// fstat of the open file.
        [[nodiscard]] FileFacts facts() const;
        /// The size in bytes.
        [[nodiscard]] std::int64_t size() const;
        /// Truncates to length 0.
        void empty();
        /// Moves to `offset` from the start.
        void seek(std::int64_t offset);
        /// Writes every byte, retrying after signals.
        void writeAll(std::span<const std::uint8_t> bytes);
        /// One read of at most `length` bytes into `buffer` from `offset`: the count, -1 at the end
        /// of the file, 0 when `length` is 0. The range must lie inside `buffer`.
        [[nodiscard]] std::int32_t read(std::span<std::uint8_t> buffer, std::int32_t offset, std::int32_t length);
        /// fsync: data and metadata through to permanent storage.
        void flush();
        /// syncfs: every file and name of the file system that holds this file through to permanent
        /// storage. Reports a write-back error only if it happened since this descriptor was opened.
        void flushFileSystem();
        /// Sets the modification time to `modifiedAt` milliseconds since 1970 (negative values are
        /// before 1970), leaving the access time.
        void setModifiedAt(std::int64_t modifiedAt);
        /// Closes the file; never fails, a second call does nothing.
        void close() noexcept;

    private:
        int fd_ = -1;
        std::string path_;
    };

    /// Makes the folder and every missing ancestor (mode 0755); anything already at the path is
    /// left as it is.
    static void createDirectory(const std::string& path);
    /// The entry names of the folder, without "." and ".."; empty when it does not exist.
    [[nodiscard]] static std::vector<std::string> listDirectory(const std::string& path);
    /// Unlinks the file; a missing file is no failure.
    static void deleteFile(const std::string& path);
    /// stat (follows links); none when nothing is there.
    [[nodiscard]] static std::optional<FileFacts> examine(const std::string& path);
    /// lstat (a link is reported as itself); none when nothing is there.
    [[nodiscard]] static std::optional<FileFacts> examineEntry(const std::string& path);
    /// Opens for writing at offset 0, creating the file (mode 0644) when missing; never truncates.
    /// A symbolic link at the path is refused, never followed.
    [[nodiscard]] static Descriptor openForWriting(const std::string& path);
    /// Creates a new file (mode 0644) and opens it for writing; fails when anything is at the path.
    [[nodiscard]] static Descriptor createNew(const std::string& path);
    /// Opens a file that is there for writing, never creating one; a symbolic link is refused.
    [[nodiscard]] static Descriptor openExisting(const std::string& path);
    [[nodiscard]] static Descriptor openForReading(const std::string& path);
    /// A hard link `newPath` to `existing`: true when made, false when `newPath` exists.
    [[nodiscard]] static bool linkNew(const std::string& existing, const std::string& newPath);
    /// Renames `from` to `to` only when nothing is at `to`: true when moved, false when `to` exists.
    /// A file system without exclusive renames is a failure, never a plain rename.
    [[nodiscard]] static bool moveNew(const std::string& from, const std::string& to);
    /// Renames `from` to `to`, replacing whatever name `to` was.
    static void moveOver(const std::string& from, const std::string& to);
    /// Replaces the whole content of a small file durably and atomically: a sibling with
    /// `WRITING_SUFFIX` is written and flushed, renamed over `path`, and the folder flushed.
    static void writeText(const std::string& path, std::string_view text);
    /// Writes a small file afresh where it stands, without a flush: whatever was at `path` is removed
    /// first (a link as itself, never its target). Until the file system is flushed
    /// (`flushFileSystem`) a crash may leave the file missing, empty or cut short.
    static void writeNewText(const std::string& path, std::string_view text);
    /// The whole content of a small file.
    [[nodiscard]] static std::string readAll(const std::string& path);
    /// Flushes a folder, so that names made or removed in it last.
    static void flushDirectory(const std::string& path);
    /// Opens a folder for reading, to flush it or its file system.
    [[nodiscard]] static Descriptor openFolder(const std::string& path);
    /// Whether `Descriptor::flushFileSystem` of the file system that holds `open` both makes its
    /// files durable and reports their write-back errors; where it does not, flush each file.
    [[nodiscard]] static bool flushesFileSystem(const Descriptor& open);
    /// The same for a file system of type `type` (statfs's f_type) under a kernel of `release`
    /// (uname's): only a local file system known to flush every file (ext4, xfs, btrfs, f2fs, tmpfs,
    /// ramfs) under a kernel from 5.8 on, which reports the errors; ext2/3/4 without a journal
    /// (`journalled` false, asked of no other type) only from 5.17 on.
    [[nodiscard]] static bool flushesFileSystem(std::int64_t type, bool journalled, std::string_view release);
    /// Bytes free to an unprivileged user on the file system that holds `path`.
    [[nodiscard]] static std::uint64_t freeSpace(const std::string& path);

    /// The folder part of `path`: the text before its last "/" (empty without one).
    [[nodiscard]] static std::string parentOf(const std::string& path);

    /// A new empty file at `path`, opened for writing: a file already there loses the name first
    /// and is never truncated, since it may also be another file. One call when the name is free.
    [[nodiscard]] static Descriptor createReplacing(const std::string& path);

    PosixFiles() = delete;
};

}  // namespace twn::shared::files
