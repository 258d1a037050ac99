#pragma once
// Named documents, each kept whole as bytes: read one, replace one atomically, delete one. The
// store knows nothing of their content; each document's owner orders its own reads and writes.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::storage {

using Bytes = std::vector<std::uint8_t>;
/// A document's bytes as pieces, one after another, each shared with whoever keeps it rather than
/// copied: a long list is saved from the rows already written, without joining them first.
using DocumentPieces = std::vector<std::shared_ptr<const Bytes>>;

/// `bytes` as the one piece of a document.
[[nodiscard]] DocumentPieces onePiece(Bytes bytes);
/// The number of bytes of all the pieces.
[[nodiscard]] std::size_t sizeOf(const DocumentPieces& pieces);
/// The pieces joined.
[[nodiscard]] Bytes joined(const DocumentPieces& pieces);

class DocumentStore {
public:
    DocumentStore() = default;
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;
    virtual ~DocumentStore() = default;

    /// True for a name of "-", ".", digits and lower-case ASCII letters that does not begin with ".".
    /// Names beginning with "." stay free for the store's own temporary files.
    [[nodiscard]] static bool isDocumentName(std::string_view name) noexcept;
    /// Throws std::invalid_argument("not a document name: " + name) unless `isDocumentName`.
    static void requireDocumentName(std::string_view name);

    /// Removes the document; a document that does not exist is no failure. Throws DocumentException.
    [[nodiscard]] virtual asio::awaitable<void> remove(std::string name) = 0;
    /// The whole document, or none when it does not exist (an empty file gives empty bytes).
    /// Throws DocumentException.
    [[nodiscard]] virtual asio::awaitable<std::optional<Bytes>> read(std::string name) = 0;
    /// Replaces the whole document: a later read sees the old content or the new, never a part.
    /// Throws DocumentException.
    [[nodiscard]] virtual asio::awaitable<void> write(std::string name, Bytes content) = 0;
    /// `write` of the pieces joined. A store that can write them as they are does so.
    [[nodiscard]] virtual asio::awaitable<void> writePieces(std::string name, DocumentPieces pieces);
};

}  // namespace twn::shared::storage
