/*
 * Implements the scalar-wise helpers. appendRendered turns one scalar into bytes according to its
 * rendering. The other functions measure or cut UTF-8 text, repairing ill-formed input through
 * Unicode::wellFormed so that each result is well-formed.
 */
#include "core/protocol/text/Scalars.hpp"

#include <algorithm>

#include "core/protocol/text/Rendering.hpp"
#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
void appendRendered(std::string& buffer, char32_t scalar) {
    switch (renderingOf(scalar)) {
        case Rendering::Visible:
            Unicode::appendUtf8(buffer, scalar);
            break;
        case Rendering::Space:
            buffer.push_back(' ');
            break;
        case Rendering::Removed:
            break;
    }
}

std::string collapseSpaces(std::string_view text) {
    // A space byte is never part of a multi-byte sequence, so collapsing cannot mend or break one.
    std::string result = Unicode::wellFormed(text);
    const auto end = std::unique(result.begin(), result.end(), [](char a, char b) { return a == ' ' && b == ' '; });
    result.erase(end, result.end());
    return result;
}

std::string takeScalars(std::string_view text, std::int32_t n) {
    std::int64_t taken = 0;
    std::size_t end = 0;
    bool illFormed = false;
    // ASCII bytes are counted without decoding. When n <= 0 the loop never runs and the result is
    // empty. For example, "aé" with n = 1 stops after one byte, giving "a".
    while (end < text.size() && taken < n) {
        if (static_cast<unsigned char>(text[end]) < 0x80) {
            ++end;
        } else {
            const auto decoded = Unicode::decode(text, end);
            illFormed = illFormed || decoded.scalar == Unicode::ILL_FORMED;
            end += decoded.size;
        }
        ++taken;
    }
    const std::string_view prefix = text.substr(0, end);
    // The prefix is copied as is, unless an ill-formed subpart was taken; then that subpart
    // becomes U+FFFD.
    return illFormed ? Unicode::wellFormed(prefix) : std::string(prefix);
}

std::string takeBytes(std::string_view text, std::size_t n) {
    std::string result = Unicode::wellFormed(text);
    if (result.size() <= n) return result;
    // Backs up from byte n to the first byte of a scalar, so a scalar split by the limit is
    // dropped whole. For example, "aé" (3 bytes) with n = 2 stops at index 1, giving "a".
    std::size_t end = n;
    while (end > 0 && !Unicode::startsScalar(result[end])) --end;
    result.resize(end);
    return result;
}

std::string dropLastScalar(std::string_view text) {
    std::string result = Unicode::wellFormed(text);
    std::size_t end = result.size();
    while (end > 0 && !Unicode::startsScalar(result[end - 1])) --end;
    result.resize(end > 0 ? end - 1 : 0);
    return result;
}

}  // namespace twn::core::protocol::text
