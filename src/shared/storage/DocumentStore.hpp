#pragma once
// Named documents, each kept whole as bytes: read one, replace one atomically, delete one. The
// store knows nothing of their content; each document's owner orders its own reads and writes.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::storage {

using Bytes = std::vector<std::uint8_t>;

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
};

}  // namespace twn::shared::storage
