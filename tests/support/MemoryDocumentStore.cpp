/*
 * Keeps each document as bytes in the public `files` map; the store calls check the name first,
 * then fail on demand for names in `failingReads` or `failingWrites`, while `text` and `put` let a
 * test read and seed documents without those checks.
 */
#include "MemoryDocumentStore.hpp"

#include "shared/storage/DocumentException.hpp"

namespace twn::test {

using shared::storage::Bytes;
using shared::storage::DocumentException;

asio::awaitable<void> MemoryDocumentStore::remove(std::string name) {
    // The name check comes first, before the map is touched.
    requireDocumentName(name);
    files.erase(name);
    co_return;
}

asio::awaitable<std::optional<Bytes>> MemoryDocumentStore::read(std::string name) {
    requireDocumentName(name);
    // The failure comes before the lookup, so a failing name fails whether or not it is stored.
    if (failingReads.contains(name)) throw DocumentException("document " + name + ": Input/output error");
    const auto found = files.find(name);
    if (found == files.end()) co_return std::nullopt;
    co_return found->second;
}

asio::awaitable<void> MemoryDocumentStore::write(std::string name, Bytes content) {
    requireDocumentName(name);
    // A failing write leaves `files` and `written` untouched, so `written` lists only writes that
    // succeeded.
    if (failingWrites.contains(name)) throw DocumentException("document " + name + ": No space left on device");
    files[name] = std::move(content);
    written.push_back(name);
    co_return;
}

std::optional<std::string> MemoryDocumentStore::text(const std::string& name) const {
    const auto found = files.find(name);
    if (found == files.end()) return std::nullopt;
    return std::string(found->second.begin(), found->second.end());
}

void MemoryDocumentStore::put(const std::string& name, std::string_view text) {
    // Replaces any stored document and is not noted in `written`.
    files[name] = Bytes(text.begin(), text.end());
}

}  // namespace twn::test
