/*
 * Turns local paths into outgoing file items and serves their bytes to a sender. `of` and `ofAll`
 * examine paths on the `io` pool, then build on the calling thread an offer item plus a
 * `FileOutboundItem` that remembers the file's size and modification time. Bytes are read through
 * the `Stream` that `open` returns, or in one go by `readWhole`; both do their file work on `io`.
 * A file counts as unchanged while `unchangedNow` finds the same type, size and time, and
 * `FilesCheck` makes that check for a group in one offloaded pass. Open and read failures become
 * `SourceException`s whose kind `troubleOf` picks.
 */
#include "shared/files/FileOutboundItem.hpp"

#include "core/async/Offload.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/text/Scalars.hpp"
#include "core/protocol/text/Unicode.hpp"
#include "core/sender/SourceException.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

namespace twn::shared::files {

using core::protocol::ProtocolLimits;
using core::protocol::message::ItemKind;
using core::protocol::message::OfferItem;
using core::sender::SourceException;

namespace {

/// A file whose permissions now refuse us is there all the same: the user mends that otherwise than
/// a file that went or changed.
SourceException::Kind troubleOf(const PosixException& failure) {
    // Only EACCES and EPERM map to Unreadable; any other error, ENOENT for one, is reported as
    // Changed.
    const int error = failure.errorNumber();
    return error == EACCES || error == EPERM ? SourceException::Kind::Unreadable : SourceException::Kind::Changed;
}

/// The name a receiver can take: the last path component as well-formed UTF-8 (a name in another
/// encoding is converted lossily), cut on a whole scalar to the protocol's limit.
std::string offeredName(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name =
        core::protocol::text::Unicode::wellFormed(slash == std::string::npos ? path : path.substr(slash + 1));
    // Drops whole scalars from the end one at a time, so a multibyte character is never split and
    // the result may end a few bytes under the limit.
    while (name.size() > static_cast<std::size_t>(ProtocolLimits::MAX_ITEM_NAME_BYTES)) {
        name = core::protocol::text::dropLastScalar(name);
    }
    return name;
}

class Stream final : public core::sender::ItemStream {
public:
    Stream(PosixFiles::Descriptor descriptor, std::string path, asio::thread_pool& io)
        : descriptor_(std::move(descriptor)), path_(std::move(path)), io_(io) {}

    void close() noexcept override { descriptor_.close(); }

    asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
        auto work = [this, buffer]() -> std::int32_t {
            // The descriptor reads at most an int32 count, so a larger buffer is read in part; the
            // caller sees the shorter count.
            const auto length = static_cast<std::int32_t>(std::min<std::size_t>(
                buffer.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
            try {
                return descriptor_.read(buffer, 0, length);
            } catch (const PosixException& failure) {
                // The PosixException is kept as the cause through std::current_exception.
                throw SourceException("cannot read " + path_, std::current_exception(), troubleOf(failure));
            }
        };
        co_return co_await core::async::offload(io_, std::move(work));
    }

private:
    PosixFiles::Descriptor descriptor_;
    std::string path_;
    asio::thread_pool& io_;
};

/// The file's facts when it is a regular file this user may read; none otherwise. File work.
std::optional<FileFacts> readableFile(const std::string& path) {
    auto facts = PosixFiles::examine(path);
    // A file that exists but fails access(R_OK), like a missing path or a folder, yields none.
    if (!facts || !facts->isFile || ::access(path.c_str(), R_OK) != 0) return std::nullopt;
    return facts;
}

transfer::OutgoingContent contentOf(std::string path, const std::optional<FileFacts>& facts, asio::thread_pool& io) {
    // In `ofAll` one unreadable path throws here, so none of the group's contents is returned.
    if (!facts) throw UnreadableFile(path);
    OfferItem item{ItemKind::File, facts->size, offeredName(path), facts->modifiedAt, std::nullopt};
    // A time the wire cannot carry (before 1970) is left out rather than sent differently.
    if (facts->modifiedAt < 0 || facts->modifiedAt > ProtocolLimits::MAX_SAFE_INTEGER) item.modifiedAt.reset();
    // The source keeps the file's real time even when the offer item drops it, so `unchangedNow`
    // still compares against what was examined.
    auto source = std::make_shared<FileOutboundItem>(std::move(path), facts->size, facts->modifiedAt, io);
    return transfer::OutgoingContent{std::move(item), std::move(source)};
}

/// `path` opened for reading at `offset`. File work.
PosixFiles::Descriptor openAt(const std::string& path, std::int64_t offset) {
    try {
        PosixFiles::Descriptor d = PosixFiles::openForReading(path);
        if (offset != 0) d.seek(offset);  // a file opens at its start
        return d;
    } catch (const PosixException& failure) {
        throw SourceException("cannot open " + path, std::current_exception(), troubleOf(failure));
    }
}

class FilesCheck final : public core::sender::OutboundItem::GroupCheck {
public:
    asio::awaitable<bool> allUnchanged(std::vector<core::sender::OutboundItem*> items) override {
        std::vector<const FileOutboundItem*> files;
        files.reserve(items.size());
        // Relies on every item given to this check being a FileOutboundItem, which holds while
        // only `groupCheck` hands it out.
        for (const auto* item : items) files.push_back(static_cast<const FileOutboundItem*>(item));
        // Returns before `files.front()` is used: an empty group is unchanged.
        if (files.empty()) co_return true;
        auto work = [&files] {
            return std::all_of(files.begin(), files.end(),
                               [](const FileOutboundItem* file) { return file->unchangedNow(); });
        };
        // All files are examined on the pool of the first one.
        co_return co_await core::async::offload(files.front()->io(), std::move(work));
    }
};

}  // namespace

asio::awaitable<transfer::OutgoingContent> FileOutboundItem::of(std::string path, asio::thread_pool& io) {
    auto work = [path] { return readableFile(path); };
    const std::optional<FileFacts> facts = co_await core::async::offload(io, std::move(work));
    co_return contentOf(std::move(path), facts, io);
}

asio::awaitable<std::vector<transfer::OutgoingContent>> FileOutboundItem::ofAll(std::vector<std::string> paths,
                                                                                asio::thread_pool& io) {
    // Captured by reference: `paths` lives in the coroutine frame until the offload resumes it.
    auto work = [&paths] {
        std::vector<std::optional<FileFacts>> facts;
        facts.reserve(paths.size());
        for (const std::string& path : paths) facts.push_back(readableFile(path));
        return facts;
    };
    const std::vector<std::optional<FileFacts>> facts = co_await core::async::offload(io, std::move(work));
    std::vector<transfer::OutgoingContent> contents;
    contents.reserve(paths.size());
    // `facts[i]` belongs to `paths[i]`, as the offloaded loop filled them in order.
    for (std::size_t i = 0; i < paths.size(); ++i) contents.push_back(contentOf(std::move(paths[i]), facts[i], io));
    co_return contents;
}

bool FileOutboundItem::unchangedNow() const {
    try {
        const auto facts = PosixFiles::examine(path_);
        // A path that is gone, is no longer a regular file, or differs in size or time is changed;
        // a failure to examine it counts the same.
        return facts && facts->isFile && facts->size == size_ && facts->modifiedAt == modifiedAt_;
    } catch (const PosixException&) {
        return false;
    }
}

core::sender::OutboundItem::GroupCheck* FileOutboundItem::groupCheck() {
    // One stateless instance serves every group.
    static FilesCheck check;
    return &check;
}

asio::awaitable<bool> FileOutboundItem::isUnchanged() {
    auto work = [this] { return unchangedNow(); };
    co_return co_await core::async::offload(io_, std::move(work));
}

asio::awaitable<std::unique_ptr<core::sender::ItemStream>> FileOutboundItem::open(std::int64_t offset) {
    auto work = [this, offset]() -> std::unique_ptr<core::sender::ItemStream> {
        return std::make_unique<Stream>(openAt(path_, offset), path_, io_);
    };
    co_return co_await core::async::offload(io_, std::move(work));
}

asio::awaitable<core::sender::OutboundItem::Whole> FileOutboundItem::readWhole(std::int64_t offset,
                                                                               std::int64_t length) {
    auto work = [this, offset, length]() -> Whole {
        Whole whole;
        // Sized up front to `length`; the loop fills it from `offset` in reads of at most an int32
        // count each.
        whole.bytes.resize(static_cast<std::size_t>(length));
        PosixFiles::Descriptor d = openAt(path_, offset);
        std::size_t at = 0;
        while (at < whole.bytes.size()) {
            const auto want = static_cast<std::int32_t>(
                std::min<std::size_t>(whole.bytes.size() - at, std::numeric_limits<std::int32_t>::max()));
            std::int32_t count;
            try {
                count = d.read(std::span(whole.bytes).subspan(at), 0, want);
            } catch (const PosixException& failure) {
                throw SourceException("cannot read " + path_, std::current_exception(), troubleOf(failure));
            }
            // End of file comes early when the file shrank; the buffer is cut back to what was
            // read below, so the bytes may be fewer than `length`.
            if (count <= 0) break;
            at += static_cast<std::size_t>(count);
        }
        whole.bytes.resize(at);
        d.close();
        // Checked after reading, so the caller learns whether the bytes may come from a file other
        // than the one offered.
        whole.unchanged = unchangedNow();
        return whole;
    };
    co_return co_await core::async::offload(io_, std::move(work));
}

}  // namespace twn::shared::files
