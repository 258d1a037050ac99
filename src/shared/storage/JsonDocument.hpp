#pragma once
// One stored JSON document and its rules: a document that is missing, unreadable or undecodable
// gives the default value; undecodable bytes are copied aside before anything could overwrite
// them; storage failures are marked in DocumentWrites and never reach the owner. The owner calls
// `load` and `save` only under its own lock.

#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/StoredJson.hpp"

#include <asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace twn::shared::storage {

/// What JsonDocument does with bytes, whatever the value type.
class JsonDocumentBase {
public:
    /// How many set-aside names there are: NAME.unreadable, then NAME.unreadable.1 to .9.
    static constexpr int SET_ASIDE_NAMES = 10;

    JsonDocumentBase(const JsonDocumentBase&) = delete;
    JsonDocumentBase& operator=(const JsonDocumentBase&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    /// The set-aside names of document `name`, in the order they are tried.
    [[nodiscard]] static std::array<std::string, SET_ASIDE_NAMES> setAsideNames(const std::string& name);

protected:
    JsonDocumentBase(DocumentStore& documents, std::string name, DocumentWrites& writes);

    /// Reads the document and hands its bytes to `accept`, which answers whether they decoded.
    /// Returns after the marks are set; storage failures are marked, never thrown.
    asio::awaitable<void> loadBytes(const std::function<bool(std::span<const std::uint8_t>)>& accept);
    /// Writes the bytes; after a large document, has its memory given back once the saves are quiet.
    asio::awaitable<void> saveBytes(DocumentPieces pieces);
    /// After the bytes of a large document and what was decoded from them are gone: gives the
    /// memory back to the system, which the allocator would otherwise keep for the process.
    static void releaseFreedMemory(std::size_t documentBytes);

    /// From this size on a document's reading or saving leaves memory worth giving back.
    static constexpr std::size_t LARGE_DOCUMENT = 1 << 20;

private:
    asio::awaitable<void> setAside(Bytes bytes);
    asio::awaitable<bool> copiedAside(const Bytes& bytes);

    DocumentStore& documents_;
    std::string name_;
    DocumentWrites& writes_;
    // Blocked until the first load: a save before it could overwrite bytes nobody has looked at.
    bool savingBlocked_ = true;
};

template <class T>
class JsonDocument final : public JsonDocumentBase {
public:
    /// Does no file work.
    JsonDocument(DocumentStore& documents, std::string name, JsonSerializer<T> serializer, T defaultValue,
                 DocumentWrites& writes)
        : JsonDocumentBase(documents, std::move(name), writes),
          serializer_(std::move(serializer)),
          default_(std::move(defaultValue)) {}

    /// The stored value, or the default when the document is missing, unreadable or undecodable.
    /// Allows saving again unless reading failed or the bytes found no place to be set aside.
    asio::awaitable<T> load() {
        std::optional<T> decoded;
        const std::function<bool(std::span<const std::uint8_t>)> accept = [&](std::span<const std::uint8_t> bytes) {
            decoded = decodeDocument(serializer_, bytes);
            return decoded.has_value();
        };
        co_await loadBytes(accept);
        if (decoded) co_return std::move(*decoded);
        co_return default_;
    }

    /// Writes the whole value, unless saving is blocked; failures only mark the document unsaved.
    asio::awaitable<void> save(const T& value) { co_await saveBytes(onePiece(encodeDocument(serializer_, value))); }

    [[nodiscard]] const JsonSerializer<T>& serializer() const { return serializer_; }

private:
    JsonSerializer<T> serializer_;
    T default_;
};

}  // namespace twn::shared::storage
