#include "core/protocol/text/DisplayText.hpp"

#include <algorithm>

#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/text/Rendering.hpp"
#include "core/protocol/text/Scalars.hpp"
#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
namespace {

bool isLineBreak(char32_t scalar) {
    return std::find(DisplayText::LINE_BREAKS.begin(), DisplayText::LINE_BREAKS.end(), scalar) !=
           DisplayText::LINE_BREAKS.end();
}

// The whitespace that a skeleton turns into a space: a fixed list, so that every build compares
// names the same way whatever its Unicode data says.
bool isSkeletonWhitespace(char32_t scalar) {
    return (scalar >= 0x09 && scalar <= 0x0D) || (scalar >= 0x1C && scalar <= 0x20) || scalar == 0xA0 ||
           scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 || scalar == 0x2029 ||
           scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

// Most peer text is printable ASCII, which is always shown as itself: copying such runs whole keeps
// cleaning close to the cost of a copy.
std::size_t printableAsciiRun(std::string_view text, std::size_t offset) {
    std::size_t end = offset;
    while (end < text.size() && text[end] > 0x20 && text[end] < 0x7F) ++end;
    return end - offset;
}

bool isSurrogate(char32_t scalar) {
    return scalar >= 0xD800 && scalar <= 0xDFFF;
}

// Both helpers work on bytes: space and LF never occur inside a multi-byte sequence.
void collapseSpacesInPlace(std::string& text) {
    const auto end = std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; });
    text.erase(end, text.end());
}

void trim(std::string& text, bool lineBreaksToo) {
    const auto trimmed = [&](char c) { return c == ' ' || (lineBreaksToo && c == '\n'); };
    std::size_t end = text.size();
    while (end > 0 && trimmed(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && trimmed(text[begin])) ++begin;
    text.erase(end);
    text.erase(0, begin);
}

// Removes one match of SKELETON_SUFFIX, matched by hand: skeletons are made for every name shown.
void removeNumberSuffix(std::string& text) {
    if (text.empty() || text.back() != ')') return;
    std::size_t i = text.size() - 1;
    std::size_t digits = 0;
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
        --i;
        ++digits;
    }
    if (digits == 0 || i < 2 || text[i - 1] != '(' || text[i - 2] != ' ') return;
    text.resize(i - 2);
}

}  // namespace

std::string DisplayText::clean(std::string_view text, std::int32_t maxScalars, bool keepLineBreaks) {
    std::string buffer;
    buffer.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t printable = printableAsciiRun(text, offset);
        if (printable > 0) {
            buffer.append(text.substr(offset, printable));
            offset += printable;
            continue;
        }
        const auto decoded = Unicode::decode(text, offset);
        offset += decoded.size;
        if (keepLineBreaks && isLineBreak(decoded.scalar)) {
            // A CR that starts a CR LF pair gives way to its LF.
            const bool crBeforeLf = decoded.scalar == U'\r' && offset < text.size() && text[offset] == '\n';
            if (!crBeforeLf) buffer.push_back('\n');
            continue;
        }
        appendRendered(buffer, decoded.scalar);
    }
    collapseSpacesInPlace(buffer);
    trim(buffer, keepLineBreaks);
    buffer = takeScalars(buffer, maxScalars);
    trim(buffer, keepLineBreaks);
    return buffer;
}

std::string DisplayText::deviceName(std::string_view name, std::string_view fallback) {
    std::string cleaned = clean(name, ProtocolLimits::MAX_DEVICE_NAME_SCALARS, false);
    if (cleaned.empty()) return Unicode::wellFormed(fallback);
    return cleaned;
}

std::string DisplayText::nameSkeleton(std::string_view name) {
    std::string buffer;
    buffer.reserve(name.size());
    for (const char32_t scalar : Unicode::nfkcLowerCase(name)) {
        // An ill-formed subpart reads as a lone surrogate; it is dropped so the result stays well-formed.
        if (isSurrogate(scalar) || isControlOrFormat(scalar)) continue;
        if (scalar < 0x10000 && isSkeletonWhitespace(scalar)) {
            buffer.push_back(' ');
        } else {
            Unicode::appendUtf8(buffer, scalar);
        }
    }
    collapseSpacesInPlace(buffer);
    trim(buffer, false);
    removeNumberSuffix(buffer);
    return buffer;
}

}  // namespace twn::core::protocol::text
