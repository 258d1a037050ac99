#pragma once
// A document store in memory for tests of the document owners: it checks names like the file store,
// answers at once, counts writes, and fails the reads or writes of chosen names on demand.

#include "shared/storage/DocumentStore.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace twn::test {

class MemoryDocumentStore final : public shared::storage::DocumentStore {
public:
    asio::awaitable<void> remove(std::string name) override;
    asio::awaitable<std::optional<shared::storage::Bytes>> read(std::string name) override;
    asio::awaitable<void> write(std::string name, shared::storage::Bytes content) override;

    /// The document as text, or none.
    [[nodiscard]] std::optional<std::string> text(const std::string& name) const;
    void put(const std::string& name, std::string_view text);

    std::map<std::string, shared::storage::Bytes> files;
    /// Names whose reads, or writes, fail with a DocumentException.
    std::set<std::string> failingReads;
    std::set<std::string> failingWrites;
    /// Every successful write, by name, in order.
    std::vector<std::string> written;
};

}  // namespace twn::test
