#include "core/protocol/text/Scalars.hpp"

#include "core/protocol/text/Rendering.hpp"
#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
namespace {

bool isLeadByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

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
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' && !result.empty() && result.back() == ' ') continue;
        result.push_back(c);
    }
    // A space byte is never part of a multi-byte sequence, so collapsing cannot mend or break one.
    return Unicode::wellFormed(result);
}

// On well-formed UTF-8 every byte that is not a continuation byte starts a scalar, so counting and
// cutting need no decoding; ill-formed input is first brought to that form.
std::string takeScalars(std::string_view text, std::int32_t n) {
    if (n <= 0) return {};
    std::string result = Unicode::wellFormed(text);
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (isLeadByte(result[i]) && ++seen > n) {
            result.resize(i);
            break;
        }
    }
    return result;
}

std::string dropLastScalar(std::string_view text) {
    std::string result = Unicode::wellFormed(text);
    std::size_t end = result.size();
    while (end > 0 && !isLeadByte(result[end - 1])) --end;
    result.resize(end > 0 ? end - 1 : 0);
    return result;
}

}  // namespace twn::core::protocol::text
