#pragma once
// Whether the tray application has ever started well in this data folder: the share program works
// only after that, because before it no identity and no settings exist for it to send with. The mark
// is the key "appHasStarted" in "tarnwick.ini" in the shared data folder; nothing ever clears it.

#include "ui/launch/Places.hpp"

#include <string_view>

namespace twn::ui {

inline constexpr std::string_view APP_STARTED_FILE = "tarnwick.ini";
inline constexpr std::string_view APP_HAS_STARTED = "appHasStarted";

/// True only when the file says "true" or "1": a missing file, key or mistyped value reads false.
[[nodiscard]] bool appHasStarted(const Places& places);
/// Stores true, making the file when missing. A failed write is left unreported: the share program
/// then keeps asking for the application, which a later start of it sets right.
void markAppStarted(const Places& places);

}  // namespace twn::ui
