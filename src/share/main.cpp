// The share program: a small window that sends what it was given (files, links, texts) to one
// device on the local network, started from the file manager, a terminal or its desktop entry.
#include "share/ShareProgram.hpp"
#include "share/SharedItems.hpp"
#include "ui/texts/Icons.hpp"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using twn::share::ShareProgram;
    // Before the application, which needs a display: the help is read in a terminal, maybe without one.
    if (twn::share::CommandLine::asksForHelp(std::vector<std::string>(argv + 1, argv + argc))) {
        std::fputs(ShareProgram::HELP, stdout);
        return ShareProgram::SENT;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick-share"));
    QApplication::setWindowIcon(twn::ui::Icons::tray());

    // Qt has taken its own options out of argv by now; the rest are read as the system gave them.
    return ShareProgram::run(std::vector<std::string>(argv + 1, argv + argc));
}
