#pragma once
// One run of the share program, from its command line to its exit status: it reads the command
// line, shows the window over a share session, and ends once the window has closed. A close, from
// the window, its button or a signal (Ctrl+C, a kill, a closed terminal), ends the process within
// ui::QuitWatchdog::LIMIT, whatever the core still waits for; the exit status says whether everything
// the user gave was sent.

#include "share/ShareSession.hpp"

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace twn::share {

class ShareView;

/// What tests replace in a run; the program uses the defaults.
struct ShareProgramOptions {
    ShareSession::Options session;
    /// Where `-` reads its text.
    int standardInput = STDIN_FILENO;
    /// Called once the window is shown, for tests that act on it as a user would.
    std::function<void(ShareSession&, ShareView&)> shown = {};
};

class ShareProgram {
public:
    /// Exit statuses.
    static constexpr int SENT = 0;
    static constexpr int NOT_SENT = 1;
    static constexpr int USAGE = 2;

    /// What `--help` prints.
    static constexpr const char* HELP =
        "usage: tarnwick-share [--text TEXT] [-] [FILE|URI]...\n"
        "\n"
        "Sends files, links and texts to a device nearby that runs Tarnwick: a window lists the\n"
        "devices found on the local network, and the one you pick receives everything given.\n"
        "\n"
        "  FILE         a file to send (a path, or a file:// URI of this computer)\n"
        "  URI          a link to send, such as https://example.com\n"
        "  --text TEXT  a text to send\n"
        "  -            the text on standard input\n"
        "  --           every later argument is a file or a URI\n"
        "  -h, --help   this help\n"
        "\n"
        "What cannot be sent (a folder, a missing or unreadable file, an empty text) is left out and\n"
        "named on standard error. Closing the window stops a send that runs; so do Ctrl+C, SIGTERM\n"
        "and a closed terminal.\n"
        "\n"
        "Exit status:\n"
        "  0  everything given was sent\n"
        "  1  not everything was sent: something given was left out, the send failed or was\n"
        "     stopped, the window was closed first, or Tarnwick cannot send from here yet\n"
        "  2  the command line is wrong\n";

    using Options = ShareProgramOptions;

    /// Runs the program over the QApplication the caller made, with `arguments` as the system gave
    /// them (without the program's name); returns the exit status once the window has closed. Once
    /// a close has begun, the process ends with the same status within ui::QuitWatchdog::LIMIT if
    /// it has not ended before. One run per process.
    [[nodiscard]] static int run(const std::vector<std::string>& arguments, Options options = {});

    /// The status of a session as it stands: SENT only once everything given has arrived.
    [[nodiscard]] static int statusOf(const ShareSession& session);
};

}  // namespace twn::share
