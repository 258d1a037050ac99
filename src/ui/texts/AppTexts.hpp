#pragma once
// The words about the programs themselves and this computer that more than one view says, written
// once so that the tray, its settings and the share window say them alike. UTF-8, fixed English.

namespace twn::ui {

/// The title of what says that a program of Tarnwick could not start, and the start of its line.
inline constexpr const char* CANNOT_START = "Tarnwick cannot start";
/// After why the program could not start: it needs nothing from the user to try again.
inline constexpr const char* START_FAILED_HINT = "It tries again by itself.";
/// This computer, as the heading of its own settings and as its name when it has no other.
inline constexpr const char* THIS_COMPUTER = "This Computer";
/// The label of a device's fingerprint, this computer's or another's.
inline constexpr const char* FINGERPRINT = "Fingerprint";

}  // namespace twn::ui
