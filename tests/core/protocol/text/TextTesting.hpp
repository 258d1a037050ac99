#pragma once
// Characters the text tests share, as the UTF-8 bytes a peer would send.

#include <string>

namespace twn::core::protocol::text {

/// U+1F600: one scalar of 4 bytes, outside the Basic Multilingual Plane.
inline const std::string EMOJI = "\xF0\x9F\x98\x80";

}  // namespace twn::core::protocol::text
