// The share program from its command line to its exit status, each case in a child process of this
// test program (which runs only that case there): the status says whether everything given was sent,
// and a close, however it comes, ends the process within the watchdog's bound, also while the core's
// start hangs.
#include "share/ShareProgram.hpp"

#include "share/ShareView.hpp"
#include "shared/desktop/QuietPlatform.hpp"
#include "support/TempFolder.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/launch/AppStarted.hpp"
#include "ui/launch/QuitWatchdog.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace twn::share {
namespace {

[[maybe_unused]] const bool programTestApplication = (test::QtTestApplication::ensure(), true);

constexpr const char* CASE_VARIABLE = "TWN_SHARE_CASE";
constexpr const char* ROOT_VARIABLE = "TWN_SHARE_ROOT";
/// The line the child writes the moment it closes.
constexpr const char* CLOSING = "closing now";

enum class Close { None, Window, Hangup };

struct ProgramCase {
    const char* name;
    std::vector<std::string> arguments;
    bool setUp = true;
    /// The core's start never ends.
    bool hangs = false;
    /// Standard input is a pipe nobody writes to or closes: a person who has not finished typing.
    bool silentInput = false;
    /// When the user closes, and how.
    std::function<bool(const ShareSession&, bool building)> ready = {};
    Close close = Close::None;
    int status = ShareProgram::NOT_SENT;
    /// What the program says on its output or error, and what it must not say.
    const char* says = "";
    const char* saysNot = nullptr;
};

bool programChoosing(const ShareSession& session, bool) {
    return std::holds_alternative<stage::Choosing>(session.stage());
}

const std::vector<ProgramCase>& programCases() {
    static const std::vector<ProgramCase> cases{
        {.name = "help", .arguments = {"--help"}, .status = ShareProgram::SENT, .says = "Exit status:"},
        {.name = "a wrong command line",
         .arguments = {"--bogus"},
         .status = ShareProgram::USAGE,
         .says = "unknown option --bogus"},
        {.name = "not set up, then closed",
         .arguments = {"report.txt"},
         .setUp = false,
         .ready = [](const ShareSession& s, bool) { return std::holds_alternative<stage::AppNotSetUp>(s.stage()); },
         .close = Close::Window},
        {.name = "every item left out, then closed",
         .arguments = {"missing.txt", "--text", ""},
         .ready = [](const ShareSession& s, bool) { return std::holds_alternative<stage::NothingToSend>(s.stage()); },
         .close = Close::Window,
         .says = "left out missing.txt: not found"},
        {.name = "closed before a device was picked",
         .arguments = {"report.txt"},
         .ready = &programChoosing,
         .close = Close::Window},
        {.name = "its terminal closed before a device was picked",
         .arguments = {"report.txt"},
         .ready = &programChoosing,
         .close = Close::Hangup},
        {.name = "closed while the core's start hangs",
         .arguments = {"report.txt"},
         .hangs = true,
         .ready = [](const ShareSession&, bool building) { return building; },
         .close = Close::Window},
        {.name = "closed while standard input is still being typed",
         .arguments = {"-"},
         .silentInput = true,
         // The items are being looked at from the moment the core is ready.
         .ready =
             [](const ShareSession& s, bool) {
                 return s.model() != nullptr && std::holds_alternative<ui::phase::Ready>(s.model()->phase());
             },
         .close = Close::Window,
         .says = "the window was closed",
         .saysNot = "left out"},
    };
    return cases;
}

// The child: the program as main() runs it, over the case's core; the user closes once the case is
// ready for it.
TEST(ShareProgramChild, DISABLED_RunsOneCase) {
    const QByteArray name = qgetenv(CASE_VARIABLE);
    ASSERT_FALSE(name.isEmpty()) << "runs only as the child of ShareProgramTest";
    const auto& cases = programCases();
    const auto found = std::find_if(cases.begin(), cases.end(), [&](const ProgramCase& c) { return name == c.name; });
    ASSERT_NE(found, cases.end());
    const ProgramCase& c = *found;
    const std::filesystem::path root = qgetenv(ROOT_VARIABLE).toStdString();
    const ui::Places places(root / "data", false);
    if (c.setUp) ui::markAppStarted(places);

    ShareProgram::Options options;
    options.session.configuration = [root, places] { return ui::Configuration{places, root / "Downloads", "1.0"}; };
    options.session.instanceFolder = QString::fromStdString(root / "runtime/tarnwick");
    auto building = std::make_shared<std::atomic<bool>>(false);
    options.session.model.buildPlatform =
        c.hangs ? shared::desktop::hangingPlatform(building)
                : shared::desktop::quietPlatform(std::make_shared<shared::desktop::QuietDnsSd>());
    std::array<int, 2> silent{-1, -1};
    if (c.silentInput) {
        ASSERT_EQ(::pipe(silent.data()), 0);
        options.standardInput = silent[0];
    }
    options.shown = [&c, building](ShareSession& session, ShareView& window) {
        if (c.close == Close::None) return;
        auto* look = new QTimer(&window);
        QObject::connect(look, &QTimer::timeout, &window, [&c, &session, &window, look, building] {
            if (!c.ready(session, building->load())) return;
            look->stop();
            std::printf("%s\n", CLOSING);
            std::fflush(stdout);
            if (c.close == Close::Window) window.close();
            if (c.close == Close::Hangup) ::kill(::getpid(), SIGHUP);
        });
        look->start(20);
    };
    const int status = ShareProgram::run(c.arguments, std::move(options));
    // As the application's end in main() does: the work off the Qt thread ends first.
    QThreadPool::globalInstance()->waitForDone();
    std::fflush(nullptr);
    std::_Exit(status);
}

/// One child: its folder, its process, and when it closed and ended by the parent's clock.
struct ProgramChild {
    explicit ProgramChild(const ProgramCase& c) : c(c) {}

    void start() {
        for (const char* sub : {"data", "Downloads", "runtime", "config", "data-home"}) {
            std::filesystem::create_directories(folder / sub);
        }
        std::ofstream(folder / "report.txt") << "quarterly numbers";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto path = [this](const char* sub) { return QString::fromStdString(folder / sub); };
        environment.insert(QString::fromLatin1(CASE_VARIABLE), QString::fromLatin1(c.name));
        environment.insert(QString::fromLatin1(ROOT_VARIABLE), QString::fromStdString(folder.path()));
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(folder.path()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data-home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path("no-bus"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(folder.path()));
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            output += process.readAllStandardOutput();
            if (!closed && output.contains(CLOSING)) closed = clock.elapsed();
        });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { output += process.readAllStandardError(); });
        QObject::connect(&process, &QProcess::finished, [this] {
            ended = clock.elapsed();
            output += process.readAllStandardOutput() + process.readAllStandardError();
        });
        clock.start();
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_also_run_disabled_tests"),
                       QStringLiteral("--gtest_filter=ShareProgramChild.DISABLED_RunsOneCase")});
    }

    ~ProgramChild() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    const ProgramCase& c;
    test::TempFolder folder;
    QProcess process;
    QElapsedTimer clock;
    QByteArray output;
    std::optional<qint64> closed;
    std::optional<qint64> ended;
};

TEST(ShareProgramTest, TheExitStatusSaysWhetherEverythingWasSentAndACloseEndsTheProcessInTime) {
    // The watchdog's bound, and what a sanitizer build's exit (its shadow memory unmapped) and this
    // parent's noticing it take on a loaded machine: the bound holds the watchdog, not the scheduler.
    constexpr qint64 BOUND_MILLIS = ui::QuitWatchdog::LIMIT.count() + 1500;
    std::vector<std::unique_ptr<ProgramChild>> children;
    for (const ProgramCase& c : programCases()) {
        children.push_back(std::make_unique<ProgramChild>(c));
        children.back()->start();
    }
    // Long enough for every child to start under the sanitizers on a loaded machine and end.
    QDeadlineTimer patience(std::chrono::seconds(60));
    const auto allEnded = [&children] {
        return std::all_of(children.begin(), children.end(),
                           [](const auto& child) { return child->ended.has_value(); });
    };
    while (!allEnded() && !patience.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (const auto& child : children) {
        const ProgramCase& c = child->c;
        SCOPED_TRACE(c.name);
        const std::string output = child->output.toStdString();
        ASSERT_TRUE(child->ended.has_value()) << output;
        EXPECT_EQ(child->process.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(child->process.exitCode(), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        if (c.saysNot != nullptr) {
            EXPECT_EQ(output.find(c.saysNot), std::string::npos) << output;
        }
        if (c.close == Close::None) continue;
        ASSERT_TRUE(child->closed.has_value()) << output;
        const qint64 took = *child->ended - *child->closed;
        std::printf("%s: gone %lld ms after the close\n", c.name, static_cast<long long>(took));
        EXPECT_LT(took, BOUND_MILLIS);
    }
}

}  // namespace
}  // namespace twn::share
