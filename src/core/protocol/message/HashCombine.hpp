#pragma once
// Folding several field hashes into one, for the value records of the message package.

#include <cstddef>
#include <functional>

namespace twn::core::protocol::message {

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace twn::core::protocol::message
