/*
 * Helpers for documents kept as shared immutable pieces, and the naming rule for stored documents.
 * `writePieces` joins the pieces into one buffer for the store's `write`.
 */
#include "shared/storage/DocumentStore.hpp"

#include <stdexcept>
#include <utility>

namespace twn::shared::storage {

DocumentPieces onePiece(Bytes bytes) {
    return {std::make_shared<const Bytes>(std::move(bytes))};
}

std::size_t sizeOf(const DocumentPieces& pieces) {
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece->size();
    return size;
}

Bytes joined(const DocumentPieces& pieces) {
    Bytes bytes;
    // Reserving the total size first makes the joined copy a single allocation.
    bytes.reserve(sizeOf(pieces));
    for (const auto& piece : pieces) bytes.insert(bytes.end(), piece->begin(), piece->end());
    return bytes;
}

bool DocumentStore::isDocumentName(std::string_view name) noexcept {
    // "settings.json" passes this rule, but "Settings.json", ".json" and "a/b" fail, so no
    // document name can hold a path separator.
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        const bool allowed = c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        if (!allowed) return false;
    }
    return true;
}

void DocumentStore::requireDocumentName(std::string_view name) {
    if (!isDocumentName(name)) throw std::invalid_argument("not a document name: " + std::string(name));
}

asio::awaitable<void> DocumentStore::writePieces(std::string name, DocumentPieces pieces) {
    Bytes content = joined(pieces);
    // Drops this frame's references before the write awaits, so pieces that nobody else holds are
    // freed while the write runs.
    pieces.clear();
    co_await write(std::move(name), std::move(content));
}

}  // namespace twn::shared::storage
