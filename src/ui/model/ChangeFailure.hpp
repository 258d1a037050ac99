#pragma once
// Why a change of the core's settings or of a known device does not stand as the user asked: it
// was not made, or it was made but not saved, so it holds only until the program quits.

#include <string>

namespace twn::ui {

struct ChangeFailure {
    /// The core's words for why.
    std::string reason;
    /// The change is in effect but could not be saved; otherwise it was not made.
    bool heldUntilQuit = false;
};

}  // namespace twn::ui
