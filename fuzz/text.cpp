// Feeds peer text to the display cleaning and file naming: whatever the bytes, a file name must
// stay a single safe name component and every output must be well-formed UTF-8.
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/text/DisplayText.hpp"
#include "core/protocol/text/FileNames.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Decodes strictly; any ill-formed sequence or control character answers false.
bool wellFormedWithoutControls(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xc2 && b <= 0xdf) {
            cp = b & 0x1f;
            len = 2;
        } else if (b >= 0xe0 && b <= 0xef) {
            cp = b & 0x0f;
            len = 3;
        } else if (b >= 0xf0 && b <= 0xf4) {
            cp = b & 0x07;
            len = 4;
        } else
            return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3f);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twn::core::protocol;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string name = text::FileNames::displayName(input);
    if (name.empty() || name.size() > static_cast<std::size_t>(ProtocolLimits::MAX_DISPLAY_NAME_BYTES) || name == "." ||
        name == ".." || name.front() == '.' || name.find('/') != std::string::npos || !wellFormedWithoutControls(name))
        std::abort();

    const std::string cleaned = text::DisplayText::clean(input, 64, false);
    if (!wellFormedWithoutControls(cleaned)) std::abort();
    const std::string skeleton = text::DisplayText::nameSkeleton(input);
    (void)skeleton;
    return 0;
}
