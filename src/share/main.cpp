// The share program: a small window that sends what it was given (files, links, texts) to one
// device on the local network, started from the file manager, a terminal or its desktop entry.
#include "core/protocol/ProtocolLimits.hpp"
#include "share/ShareSession.hpp"
#include "share/ShareView.hpp"
#include "share/SharedItems.hpp"
#include "ui/texts/Icons.hpp"

#include <QApplication>
#include <filesystem>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    using namespace twn::share;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick-share"));
    QApplication::setWindowIcon(twn::ui::Icons::tray());

    // Qt has taken its own options out of argv by now; the rest are read as the system gave them.
    const CommandLine line = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.usageError.empty()) {
        std::fprintf(stderr, "tarnwick-share: %s\n%s\n", line.usageError.c_str(), CommandLine::USAGE);
        return 2;
    }
    if (line.readsStandardInput() && ::isatty(STDIN_FILENO) == 1) {
        std::fprintf(stderr, "tarnwick-share: type the text to send, then press Ctrl+D on a line of its own\n");
    }
    static std::atomic<bool> closing{false};
    // Read when the items are looked at, off the window's thread: the window shows, saying it is
    // reading, while a slow pipe or a person at the terminal is still giving the text.
    ItemSources sources{
        .workingFolder = std::filesystem::current_path().string(),
        .standardInput =
            [taken = false]() mutable {
                if (taken) return std::string();
                taken = true;
                return readStandardInput(STDIN_FILENO,
                                         static_cast<std::size_t>(twn::core::protocol::ProtocolLimits::MAX_TEXT_SIZE),
                                         &closing);
            },
    };
    ShareSession session(
        [arguments = line.arguments, sources = std::move(sources)] {
            SharedItems::Loaded loaded = SharedItems::load(arguments, sources);
            // Said on the terminal too, where a script that called us can read it.
            for (const LeftOutItem& item : loaded.leftOut) {
                std::fprintf(stderr, "tarnwick-share: left out %s: %s\n",
                             item.given == "-" ? "standard input" : item.given.c_str(), toString(item.reason));
            }
            return loaded;
        },
        // Not quit(): it asks the windows to close first, and the window's close is the session's,
        // which has ended by now and so leaves the window open.
        [] { QApplication::exit(0); });
    ShareView window(session);
    window.show();
    session.start();
    const int status = QApplication::exec();
    // The application waits for its pool's work as it ends: a read of the input still waiting for
    // a person at the terminal must give up first.
    closing = true;
    return status;
}
