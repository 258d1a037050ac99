#pragma once
// How the reader and the writer of JSON texts recognise one UTF-8 sequence under RFC 3629: the
// reader refuses ill-formed input, the writer replaces it.

#include <cstddef>

namespace twn::core::protocol::json {

/// For the sequence that starts at `p` (before `end`, with a lead byte of 0x80 or above): its
/// length when it is well-formed; otherwise minus the length of its maximal ill-formed subpart,
/// that is the lead byte and every following byte that could still have continued a
/// well-formed sequence (at least 1).
[[nodiscard]] inline int utf8SequenceLength(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char lead = *p;
    int continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i <= continuations; ++i) {
        if (end - p <= i || p[i] < low || p[i] > high) return -i;
        low = 0x80;
        high = 0xBF;
    }
    return continuations + 1;
}

}  // namespace twn::core::protocol::json
