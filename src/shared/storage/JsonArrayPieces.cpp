#include "shared/storage/JsonArrayPieces.hpp"

#include <utility>

namespace twn::shared::storage {

namespace {

const std::shared_ptr<const Bytes>& piece(char c) {
    // Shared by every array of the process, never changed.
    static const std::shared_ptr<const Bytes> open = std::make_shared<const Bytes>(Bytes{'['});
    static const std::shared_ptr<const Bytes> comma = std::make_shared<const Bytes>(Bytes{','});
    static const std::shared_ptr<const Bytes> close = std::make_shared<const Bytes>(Bytes{']'});
    return c == '[' ? open : c == ',' ? comma : close;
}

}  // namespace

JsonArrayPieces::JsonArrayPieces(std::size_t expected) {
    pieces_.reserve(2 * expected + 1);
    pieces_.push_back(piece('['));
}

void JsonArrayPieces::add(std::shared_ptr<const Bytes> element) {
    if (elements_++ > 0) pieces_.push_back(piece(','));
    pieces_.push_back(std::move(element));
}

DocumentPieces JsonArrayPieces::take() {
    DocumentPieces pieces = std::exchange(pieces_, {piece('[')});
    elements_ = 0;
    pieces.push_back(piece(']'));
    return pieces;
}

}  // namespace twn::shared::storage
