#pragma once
// Closes an item's stream on every way out of the scope that opened it, cancellation included.

#include "core/sender/ItemStream.hpp"

#include <memory>

namespace twn::core::sender {

struct StreamCloser {
    std::unique_ptr<ItemStream>& stream;
    ~StreamCloser() {
        if (stream) stream->close();
    }
};

}  // namespace twn::core::sender
