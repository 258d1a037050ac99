#pragma once
// The 4 bytes each side writes first on a new connection, before the handshake: the magic "TW"
// and the range of protocol versions the writer speaks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace twn::core::protocol {

class Preamble {
public:
    static constexpr std::size_t SIZE = 4;
    static constexpr std::int32_t HIGHEST_VERSION = 255;
    /// What this build speaks: version 3 only.
    static const Preamble Current;

    /// Throws std::invalid_argument("invalid version range") unless
    /// 0 <= minVersion <= maxVersion <= 255.
    constexpr Preamble(std::int32_t maxVersion, std::int32_t minVersion)
        : maxVersion_(maxVersion), minVersion_(minVersion) {
        if (minVersion < 0 || minVersion > maxVersion || maxVersion > HIGHEST_VERSION) {
            throw std::invalid_argument("invalid version range");
        }
    }

    [[nodiscard]] constexpr std::int32_t maxVersion() const { return maxVersion_; }
    [[nodiscard]] constexpr std::int32_t minVersion() const { return minVersion_; }

    /// The wire form: "TW", then maxVersion and minVersion as one byte each.
    [[nodiscard]] std::array<std::uint8_t, SIZE> encode() const;
    /// The preamble of exactly 4 bytes with the magic and maxVersion >= minVersion; none for
    /// anything else. Whether a common version exists is left to the caller.
    [[nodiscard]] static std::optional<Preamble> decode(std::span<const std::uint8_t> bytes);
    /// The highest version both sides speak, or none when their ranges do not meet.
    [[nodiscard]] static std::optional<std::int32_t> selectVersion(const Preamble& sender, const Preamble& receiver);

    friend bool operator==(const Preamble&, const Preamble&) = default;

private:
    std::int32_t maxVersion_;
    std::int32_t minVersion_;
};

inline constexpr Preamble Preamble::Current{3, 3};

/// "Preamble(maxVersion=3, minVersion=3)".
[[nodiscard]] std::string toString(const Preamble& preamble);

}  // namespace twn::core::protocol
