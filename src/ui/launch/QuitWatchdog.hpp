#pragma once
// The bound on a desktop program's end: once the program is on its way out, the process is gone
// within LIMIT, whatever it still waits for (a core whose start hangs in a keyring prompt, a
// destructor that waits for the core, a pool thread blocked in a read).

#include <chrono>

namespace twn::ui {

class QuitWatchdog {
public:
    /// How long the orderly end may take: the process is gone within 3 s of being asked, with room
    /// left for what follows the limit.
    static constexpr std::chrono::milliseconds LIMIT{2000};

    /// Ends the process with `status` `limit` after the first call, from a thread of its own, so that
    /// neither a returned event loop nor a destructor that waits can hold it back. Later calls do
    /// nothing. It is never disarmed, since it is armed only on the way out, and when it fires it
    /// touches only the C library, so it may fire at any point of the process's end, static
    /// destructors included. Every document is written whole or not at all, so nothing stored is cut.
    static void arm(int status, std::chrono::milliseconds limit = LIMIT);
};

}  // namespace twn::ui
