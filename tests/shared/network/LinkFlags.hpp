#pragma once
// Link flags for the network tests. They come from two C enums; as plain numbers they combine
// without warnings.

#include <cstdint>

#include <net/if.h>
// After <net/if.h>, which owns the older flags: this adds only the ones it lacks.
#include <linux/if.h>

namespace twn::shared::network {

inline constexpr std::uint32_t UP = IFF_UP;
inline constexpr std::uint32_t LOWER_UP = IFF_LOWER_UP;

}  // namespace twn::shared::network
