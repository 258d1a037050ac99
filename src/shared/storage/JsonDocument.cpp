#include "shared/storage/JsonDocument.hpp"

#include "shared/storage/DocumentException.hpp"
#include "shared/storage/QuietRelease.hpp"

#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace twn::shared::storage {

JsonDocumentBase::JsonDocumentBase(DocumentStore& documents, std::string name, DocumentWrites& writes)
    : documents_(documents), name_(std::move(name)), writes_(writes) {}

std::array<std::string, JsonDocumentBase::SET_ASIDE_NAMES> JsonDocumentBase::setAsideNames(const std::string& name) {
    std::array<std::string, SET_ASIDE_NAMES> names;
    names[0] = name + ".unreadable";
    for (int digit = 1; digit < SET_ASIDE_NAMES; ++digit) {
        names[static_cast<std::size_t>(digit)] = name + ".unreadable." + std::to_string(digit);
    }
    return names;
}

// Decoding a large document passes through several times its size in small blocks that glibc
// keeps once freed, returning pages only from the top of a heap: without a trim an idle process
// holds about as much again as what it read. A read comes once, so it gives back at once; saves come
// in runs, so theirs is given back once they have been quiet a while (QuietRelease).
void JsonDocumentBase::releaseFreedMemory(std::size_t documentBytes) {
#if defined(__GLIBC__)
    if (documentBytes >= LARGE_DOCUMENT) malloc_trim(0);
#else
    (void)documentBytes;
#endif
}

asio::awaitable<void> JsonDocumentBase::loadBytes(const std::function<bool(std::span<const std::uint8_t>)>& accept) {
    savingBlocked_ = false;
    std::optional<Bytes> bytes;
    std::exception_ptr readFailure;
    try {
        bytes = co_await documents_.read(name_);
    } catch (const DocumentException&) {
        readFailure = std::current_exception();
    }
    if (readFailure) {
        // The bytes may still be good: nothing may be written over them in this process.
        savingBlocked_ = true;
        writes_.markUnreadable(name_, readFailure);
        co_return;
    }
    if (!bytes) {
        writes_.markReadable(name_);
        co_return;
    }
    if (accept(*bytes)) {
        writes_.markReadable(name_);
        co_return;
    }
    co_await setAside(std::move(*bytes));
}

asio::awaitable<void> JsonDocumentBase::setAside(Bytes bytes) {
    std::exception_ptr failure;
    bool copied = false;
    try {
        copied = co_await copiedAside(bytes);
    } catch (const DocumentException&) {
        failure = std::current_exception();
    }
    savingBlocked_ = failure || !copied;
    writes_.markUnreadable(name_, failure);
}

asio::awaitable<bool> JsonDocumentBase::copiedAside(const Bytes& bytes) {
    for (const auto& candidate : setAsideNames(name_)) {
        const std::optional<Bytes> existing = co_await documents_.read(candidate);
        if (!existing) {
            co_await documents_.write(candidate, bytes);
            co_return true;
        }
        if (*existing == bytes) co_return true;
    }
    co_return false;
}

asio::awaitable<void> JsonDocumentBase::saveBytes(DocumentPieces pieces) {
    if (savingBlocked_) {
        writes_.markUnsaved(name_, nullptr);
        co_return;
    }
    const std::size_t size = sizeOf(pieces);
    std::exception_ptr failure;
    try {
        co_await documents_.writePieces(name_, std::move(pieces));
    } catch (const DocumentException&) {
        failure = std::current_exception();
    }
    if (size >= LARGE_DOCUMENT) QuietRelease::allocator().touched();
    if (failure) {
        writes_.markUnsaved(name_, failure);
    } else {
        writes_.markSaved(name_);
    }
}

}  // namespace twn::shared::storage
