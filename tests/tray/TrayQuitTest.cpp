// The tray program's end with a core whose close never ends: however it is asked to end, the process
// is gone within 3 s. Each way runs in a child process of this test program, which runs only the
// child's test there.
#include "shared/desktop/QuietPlatform.hpp"
#include "support/TempFolder.hpp"
#include "tray/MenuBarController.hpp"
#include "tray/MenuModel.hpp"
#include "tray/TrayApplication.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/launch/SingleInstance.hpp"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace twn::tray {
namespace {

[[maybe_unused]] const bool quitTestApplication = (test::QtTestApplication::ensure(), true);

/// Names the way the child is asked to end.
constexpr const char* WAY_VARIABLE = "TWN_QUIT_WAY";
/// The line the child writes the moment it asks.
constexpr const char* ASKING = "asking";
/// The process id of the bus the child of the way "bus" runs on.
constexpr const char* BUS_PID_VARIABLE = "TWN_QUIT_BUS_PID";

QAction* quitAction(const MenuBarController& controller) {
    for (QAction* action : controller.menu()->actions()) {
        if (action->text().startsWith(QString::fromUtf8(MenuModel::QUIT.data(), MenuModel::QUIT.size()))) {
            return action;
        }
    }
    return nullptr;
}

// The child: the program's own objects, as main() makes them, over the hanging core. Ends only
// through the way it is asked to end.
TEST(TrayQuitChild, DISABLED_RunsUntilAskedToEnd) {
    const QByteArray way = qgetenv(WAY_VARIABLE);
    ASSERT_FALSE(way.isEmpty()) << "runs only as the child of TrayQuitTest";
    ui::SingleInstance instance(ui::SingleInstance::defaultFolder());
    ASSERT_EQ(instance.claim(), ui::SingleInstance::Claim::First);
    QPointer<MenuBarController> controller;
    auto building = std::make_shared<std::atomic<bool>>(false);
    ui::AppModel::Options options;
    options.buildPlatform = shared::desktop::hangingPlatform(building);
    TrayApplication tray(
        instance,
        [&controller](ui::AppModel& model, DesktopChoices& choices, std::function<void()> quit) {
            TrayApplication::Front front = TrayApplication::menuBarFront(model, choices, std::move(quit));
            controller = qobject_cast<MenuBarController*>(front.owner.get());
            return front;
        },
        std::move(options));
    tray.quitOnSignals();
    tray.launch();
    ASSERT_NE(controller, nullptr);
    QAction* quit = quitAction(*controller);
    ASSERT_NE(quit, nullptr);
    // Asked once nothing can end the core any more.
    test::runQtUntil([&building] { return building->load(); });
    // Without a session bus there is no tray host: the key goes to the window that stands in for it.
    QPointer<QWidget> window;
    if (way == "Ctrl+Q") {
        test::runQtUntil([&controller] { return controller->fallbackWindow() != nullptr; });
        window = controller->fallbackWindow();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    QTimer::singleShot(0, [&way, quit, window] {
        std::printf("%s\n", ASKING);
        std::fflush(stdout);
        if (way == "menu") {
            quit->trigger();
        } else if (way == "Ctrl+Q" && window) {
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        } else if (way == "SIGTERM") {
            ::kill(::getpid(), SIGTERM);
        } else if (way == "SIGINT") {
            ::kill(::getpid(), SIGINT);
        } else if (way == "SIGHUP") {
            ::kill(::getpid(), SIGHUP);
        } else if (way == "bus") {
            // The session's bus goes, as it does when the session ends before its clients.
            ::kill(static_cast<pid_t>(qEnvironmentVariableIntValue(BUS_PID_VARIABLE)), SIGTERM);
        } else if (way == "session") {
            // The loop ends without the program asking: the session's end as Qt tells it.
            QCoreApplication::quit();
        }
    });
    QApplication::exec();
    // Leaving the test destroys the objects, as leaving main() does: the model's end waits for the core.
}

/// One child: its folders, its process, and when it asked and ended by the parent's clock.
struct QuitChild {
    explicit QuitChild(const char* way) : way(way) {}

    void start() {
        const std::string root = folder.path();
        for (const char* sub : {"config/tarnwick", "data-home", "run", "data", "Downloads"}) {
            std::filesystem::create_directories(folder / sub);
        }
        std::ofstream(folder / "config/tarnwick/tarnwick.conf") << "UsesSecretService=false\n";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto path = [&root](const char* sub) { return QString::fromStdString(root + "/" + sub); };
        environment.insert(QString::fromLatin1(WAY_VARIABLE), QString::fromLatin1(way));
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(root));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data-home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        environment.insert(QStringLiteral("TARNWICK_DATA_DIR"), path("data"));
        environment.insert(QStringLiteral("TARNWICK_DOWNLOAD_DIR"), path("Downloads"));
        // No session bus, nothing of the desktop is touched; but the way that takes the bus away
        // needs one, of its own, that can start no service.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path("no-bus"));
        if (std::string(way) == "bus") {
            const std::optional<std::pair<QString, qint64>> bus = startBus();
            if (!bus) {
                leftOut = true;
                return;
            }
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->first);
            environment.insert(QString::fromLatin1(BUS_PID_VARIABLE), QString::number(bus->second));
            busPid = bus->second;
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            output += process.readAllStandardOutput();
            if (!asked && output.contains(ASKING)) asked = clock.elapsed();
        });
        QObject::connect(&process, &QProcess::finished, [this] {
            ended = clock.elapsed();
            output += process.readAllStandardOutput();
        });
        clock.start();
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_also_run_disabled_tests"),
                       QStringLiteral("--gtest_filter=TrayQuitChild.DISABLED_RunsUntilAskedToEnd")});
    }

    ~QuitChild() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        if (busPid > 0) ::kill(static_cast<pid_t>(busPid), SIGTERM);
    }

    /// A session bus in the child's folder that starts no service: its address and process id.
    std::optional<std::pair<QString, qint64>> startBus() {
        const std::string config = folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << folder.path()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                 "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                                 "own=\"*\"/></policy></busconfig>\n";
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + QString::fromStdString(config), QStringLiteral("--fork"),
                      QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return std::nullopt;
        const QList<QByteArray> lines = daemon.readAllStandardOutput().trimmed().split('\n');
        if (lines.size() != 2) return std::nullopt;
        return std::make_pair(QString::fromUtf8(lines[0].trimmed()), lines[1].trimmed().toLongLong());
    }

    const char* way;
    test::TempFolder folder;
    QProcess process;
    QElapsedTimer clock;
    QByteArray output;
    std::optional<qint64> asked;
    std::optional<qint64> ended;
    qint64 busPid = 0;
    /// No bus could be made for the way that takes it away.
    bool leftOut = false;
};

TEST(TrayQuitTest, TheProcessIsGoneWithinThreeSecondsOfEachWayToEndItWhileTheCoreCannotClose) {
    // The watchdog's bound, and what a sanitizer build's exit (its shadow memory unmapped) and this
    // parent's noticing it take on a loaded machine: the bound holds the watchdog, not the scheduler.
    constexpr qint64 BOUND_MILLIS = TrayApplication::QUIT_LIMIT.count() + 1500;
    const char* ways[] = {"menu", "Ctrl+Q", "SIGTERM", "SIGINT", "SIGHUP", "session", "bus"};
    std::vector<std::unique_ptr<QuitChild>> children;
    // At once: each child's clock is read on this thread's loop, which waits for none of them.
    for (const char* way : ways) {
        children.push_back(std::make_unique<QuitChild>(way));
        children.back()->start();
    }
    // Long enough for every child to start under the sanitizers on a loaded machine and end.
    QDeadlineTimer patience(std::chrono::seconds(30));
    const auto allEnded = [&children] {
        return std::all_of(children.begin(), children.end(),
                           [](const auto& child) { return child->leftOut || child->ended.has_value(); });
    };
    while (!allEnded() && !patience.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (const auto& child : children) {
        SCOPED_TRACE(child->way);
        if (child->leftOut) {
            std::printf("bus: left out, no dbus-daemon could be started\n");
            continue;
        }
        ASSERT_TRUE(child->asked.has_value())
            << child->process.readAllStandardError().toStdString() << child->output.toStdString();
        const qint64 took = *child->ended - *child->asked;
        std::printf("%s: gone %lld ms after it was asked\n", child->way, static_cast<long long>(took));
        EXPECT_LT(took, BOUND_MILLIS);
        EXPECT_EQ(child->process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->process.exitCode(), 0) << child->process.readAllStandardError().toStdString();
    }
}

}  // namespace
}  // namespace twn::tray
