#pragma once
// The one gate between a name a peer gives an item and the local file system.
//
// `displayName` never contains "/", NUL or another control character, is never "." or "..", never
// starts with ".", is never a reserved device name, and is at most 200 bytes of well-formed UTF-8,
// whatever bytes it is given.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace twn::core::protocol::text {

class FileNames {
public:
    /// Characters that are replaced by "_" because some file system or shell treats them specially.
    static constexpr std::string_view FORBIDDEN = "/\\:*?\"<>|";
    /// The name used when nothing of a peer's name is left.
    static constexpr std::string_view DEFAULT_NAME = "file";
    static constexpr std::array<std::string_view, 6> RESERVED_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    /// The digits that make "COM" and "LPT" reserved device names.
    static constexpr std::array<char32_t, 13> RESERVED_DIGITS = {U'0', U'1', U'2', U'3',      U'4',      U'5',     U'6',
                                                                 U'7', U'8', U'9', U'\u00B9', U'\u00B2', U'\u00B3'};
    /// The longest extension, dot included, that survives when a name is cut.
    static constexpr std::int32_t MAX_EXTENSION_BYTES = 16;

    /// A safe local file name of at most 200 bytes made from `name`, an item name from a peer.
    [[nodiscard]] static std::string displayName(std::string_view name);

    /// The variant tried when `displayName` is taken: base + " (n)" + extension.
    [[nodiscard]] static std::string numbered(std::string_view displayName, std::int32_t n);

    /// (base, extension) split at the last ".", the extension keeping its dot. The extension is empty
    /// when there is no dot, when the only dot starts the name, or when it would be longer than
    /// `MAX_EXTENSION_BYTES`; the base is then the whole name.
    [[nodiscard]] static std::pair<std::string, std::string> splitExtension(std::string_view name);

    FileNames() = delete;
};

}  // namespace twn::core::protocol::text
