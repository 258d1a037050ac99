#pragma once
// A file the user sends. Its size and modification time are taken once, when the item is made;
// `isUnchanged` tells whether the file still matches them, and `open` reads it from any offset.

#include "core/sender/ItemStream.hpp"
#include "core/sender/OutboundItem.hpp"
#include "core/sender/SourceException.hpp"
#include "shared/transfer/OutgoingContent.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

namespace twn::shared::files {

/// A file that cannot be sent (nothing there, a folder or other non-regular file, or one this user
/// may not read), with its path.
class UnreadableFile : public core::sender::SourceException {
public:
    explicit UnreadableFile(std::string path)
        : SourceException("not a readable file: " + path), path_(std::move(path)) {}
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

class FileOutboundItem final : public core::sender::OutboundItem {
public:
    /// The offered item of the file at `path`. Throws `UnreadableFile` ("not a readable file: " +
    /// path) for nothing there, a folder or other non-regular file, or a file this user may not
    /// read; a failure of the status query itself passes as `PosixException`. `io` runs the file
    /// work and must outlive the item.
    [[nodiscard]] static asio::awaitable<transfer::OutgoingContent> of(std::string path, asio::thread_pool& io);
    /// `of` for each path, in their order, looked at in one trip to the file threads: a trip each
    /// cost more than the looks themselves. Throws as `of` does for the first path that fails.
    [[nodiscard]] static asio::awaitable<std::vector<transfer::OutgoingContent>> ofAll(std::vector<std::string> paths,
                                                                                       asio::thread_pool& io);

    FileOutboundItem(std::string path, std::int64_t size, std::int64_t modifiedAt, asio::thread_pool& io)
        : path_(std::move(path)), size_(size), modifiedAt_(modifiedAt), io_(io) {}

    asio::awaitable<bool> isUnchanged() override;
    /// One check for every file: their status read in one trip to the first one's file threads.
    GroupCheck* groupCheck() override;
    /// Throws `SourceException` ("cannot open " + path) with the `PosixException` as its cause.
    asio::awaitable<std::unique_ptr<core::sender::ItemStream>> open(std::int64_t offset) override;
    /// Opens, reads, closes and checks the file in one trip to the file threads.
    asio::awaitable<Whole> readWhole(std::int64_t offset, std::int64_t length) override;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::int64_t size() const { return size_; }
    [[nodiscard]] std::int64_t modifiedAt() const { return modifiedAt_; }

    /// Whether the file matches what was offered, asked on the calling thread: file work.
    [[nodiscard]] bool unchangedNow() const;
    [[nodiscard]] asio::thread_pool& io() const { return io_; }

private:
    std::string path_;
    std::int64_t size_;
    std::int64_t modifiedAt_;
    asio::thread_pool& io_;
};

}  // namespace twn::shared::files
