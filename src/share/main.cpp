// The share program: a small window that sends what it was given (files, links, texts) to one
// device on the local network, started from the file manager, a terminal or its desktop entry.
#include "core/protocol/ProtocolLimits.hpp"
#include "share/ShareSession.hpp"
#include "share/ShareView.hpp"
#include "share/SharedItems.hpp"
#include "ui/Icons.hpp"

#include <QApplication>
#include <filesystem>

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
    // Read before the window opens: a window waiting on a terminal's input could not be drawn.
    std::string input;
    if (line.readsStandardInput()) {
        input = readStandardInput(STDIN_FILENO,
                                  static_cast<std::size_t>(twn::core::protocol::ProtocolLimits::MAX_TEXT_SIZE));
    }
    ItemSources sources{
        .workingFolder = std::filesystem::current_path().string(),
        .standardInput =
            [input = std::move(input), taken = false]() mutable {
                if (taken) return std::string();
                taken = true;
                return std::move(input);
            },
    };
    ShareSession session(
        [arguments = line.arguments, sources = std::move(sources)] { return SharedItems::load(arguments, sources); },
        // Not quit(): it asks the windows to close first, and the window's close is the session's,
        // which has ended by now and so leaves the window open.
        [] { QApplication::exit(0); });
    ShareView window(session);
    window.show();
    session.start();
    return QApplication::exec();
}
