#include "ui/texts/ByteCount.hpp"

#include <stdexcept>

namespace twn::ui {

namespace {

QString byteCountUnit(std::size_t index) {
    return QString::fromLatin1(ByteCount::UNITS[index].data(), static_cast<qsizetype>(ByteCount::UNITS[index].size()));
}

/// `value` / `divisor`, halves rounded up. Integer arithmetic throughout: a double cannot hold every
/// int64, and its rounding would move the boundaries.
std::uint64_t byteCountRounded(std::uint64_t value, std::uint64_t divisor) {
    const std::uint64_t remainder = value % divisor;
    // remainder < divisor <= 10^18, so twice it still fits.
    return value / divisor + (2 * remainder >= divisor ? 1 : 0);
}

}  // namespace

QString ByteCount::text(std::int64_t bytes) {
    if (bytes < 0) throw std::invalid_argument("a byte count cannot be negative");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);

    const auto value = static_cast<std::uint64_t>(bytes);
    std::uint64_t unit = 1000;
    std::size_t index = 0;
    while (value / unit >= 1000 && index + 1 < UNITS.size()) {
        unit *= 1000;
        ++index;
    }

    if (value / unit >= 100) {
        const std::uint64_t whole = byteCountRounded(value, unit);
        // Only reached below EB (an int64 is under 10 EB), so a carry always has a next unit.
        if (whole == 1000) return QStringLiteral("1 ") + byteCountUnit(index + 1);
        return QStringLiteral("%1 ").arg(whole) + byteCountUnit(index);
    }
    // Below 100 units a carry (99.95 -> 100.0) stays in this unit and loses its decimal like any
    // other whole number.
    const std::uint64_t tenths = byteCountRounded(value, unit / 10);
    if (tenths % 10 == 0) return QStringLiteral("%1 ").arg(tenths / 10) + byteCountUnit(index);
    return QStringLiteral("%1.%2 ").arg(tenths / 10).arg(tenths % 10) + byteCountUnit(index);
}

}  // namespace twn::ui
