#include "share/ShareProgram.hpp"

#include "core/protocol/ProtocolLimits.hpp"
#include "share/ApplicationStatus.hpp"
#include "share/ShareView.hpp"
#include "share/SharedItems.hpp"
#include "ui/launch/QuitSignals.hpp"
#include "ui/launch/QuitWatchdog.hpp"
#include "ui/launch/SingleInstance.hpp"
#include "ui/model/NotReadyOfModel.hpp"

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

namespace twn::share {

int ShareProgram::statusOf(const ShareSession& session) {
    return std::holds_alternative<stage::Sent>(session.stage()) && session.leftOut().empty() ? SENT : NOT_SENT;
}

int ShareProgram::run(const std::vector<std::string>& arguments, Options options) {
    const CommandLine line = CommandLine::parse(arguments);
    if (line.help) {
        std::fputs(HELP, stdout);
        return SENT;
    }
    if (!line.usageError.empty()) {
        std::fprintf(stderr, "tarnwick-share: %s\n%s\n", line.usageError.c_str(), CommandLine::USAGE);
        return USAGE;
    }
    const int input = options.standardInput;
    if (line.readsStandardInput() && ::isatty(input) == 1) {
        std::fprintf(stderr, "tarnwick-share: type the text to send, then press Ctrl+D on a line of its own\n");
    }
    const QString instanceFolder =
        options.session.instanceFolder.isEmpty() ? ui::SingleInstance::defaultFolder() : options.session.instanceFolder;
    // Shared with the reading of standard input, which may outlive this call on a pool thread.
    auto closing = std::make_shared<std::atomic<bool>>(false);
    // Read when the items are looked at, off the window's thread: the window shows, saying it is
    // reading, while a slow pipe or a person at the terminal is still giving the text.
    ItemSources sources{
        .workingFolder = std::filesystem::current_path().string(),
        .standardInput =
            [taken = false, input, closing]() mutable {
                if (taken) return std::string();
                taken = true;
                return readStandardInput(input, static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_TEXT_SIZE),
                                         closing.get());
            },
    };
    ShareSession session(
        [arguments = line.arguments, sources = std::move(sources), closing] {
            SharedItems::Loaded loaded = SharedItems::load(arguments, sources);
            // A reading cut short by the close says nothing of the input: the close is what happened.
            if (closing->load()) {
                std::fprintf(stderr, "tarnwick-share: the window was closed; nothing was sent\n");
                return loaded;
            }
            // Said on the terminal too, where a script that called us can read it.
            for (const LeftOutItem& item : loaded.leftOut) {
                std::fprintf(stderr, "tarnwick-share: left out %s: %s\n",
                             item.given == "-" ? "standard input" : item.given.c_str(), toString(item.reason));
            }
            return loaded;
        },
        // Not quit(): it asks the windows to close first, and the window's close is the session's,
        // which has ended by now and so leaves the window open.
        [] { QApplication::exit(0); }, std::move(options.session));
    QObject::connect(&session, &ShareSession::closingChanged, &session, [&session, closing] {
        if (!session.isClosing()) return;
        // A person still typing the text is not waited for, and neither is a core whose start hangs
        // (a keyring's password prompt) nor one whose close does.
        closing->store(true);
        ui::QuitWatchdog::arm(statusOf(session));
    });
    ui::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &ui::QuitSignals::received, &session, [&session] { session.close(); });

    // Asked from the moment the core starts until it runs: the window says what holds the
    // application's start while its own is held too.
    ApplicationStatus application(instanceFolder, [&session] {
        const ui::AppModel* model = session.model();
        return !session.isClosing() && model != nullptr && ui::notReadyOf(*model).has_value();
    });
    QObject::connect(&session, &ShareSession::modelChanged, &application, &ApplicationStatus::ask);

    ShareView window(session, &application);
    window.show();
    if (options.shown) options.shown(session, window);
    session.start();
    (void)QApplication::exec();
    closing->store(true);
    return statusOf(session);
}

}  // namespace twn::share
