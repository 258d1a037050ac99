#pragma once
// The bytes `StoredJson::dump` gives for an array, as pieces: each element as written already,
// shared with whoever keeps it, with the brackets and commas between. A long list is saved from
// the rows its owner holds, so that neither a JSON value of the whole nor one buffer of its bytes
// is ever made for it.

#include "shared/storage/DocumentStore.hpp"

#include <cstddef>
#include <memory>

namespace twn::shared::storage {

class JsonArrayPieces {
public:
    /// Room for `expected` elements.
    explicit JsonArrayPieces(std::size_t expected = 0);

    /// An element already written by `StoredJson::dump`.
    void add(std::shared_ptr<const Bytes> element);
    /// The whole array; the builder starts an empty one again.
    [[nodiscard]] DocumentPieces take();

private:
    DocumentPieces pieces_;
    std::size_t elements_ = 0;
};

}  // namespace twn::shared::storage
