#include "shared/storage/DocumentStore.hpp"

#include <stdexcept>

namespace twn::shared::storage {

bool DocumentStore::isDocumentName(std::string_view name) noexcept {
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

}  // namespace twn::shared::storage
