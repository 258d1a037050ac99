#include "tray/TrayApplication.hpp"

#include "tray/FileManagerIntegration.hpp"
#include "tray/MenuBarController.hpp"
#include "tray/SettingsView.hpp"
#include "ui/launch/AppSetup.hpp"
#include "ui/launch/Configuration.hpp"
#include "ui/launch/SystemLog.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace twn::tray {

namespace {

/// The self-pipe: the handler writes one byte into [0], the Qt loop reads [1]. A signal handler
/// may do next to nothing, so the quitting itself happens on the Qt thread.
std::array<int, 2> signalPipe{-1, -1};

void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; the byte is not needed then.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
    errno = saved;
}

/// Ends the process `limit` after its first call, from a thread of its own: neither a returned event
/// loop nor a destructor that waits for the core can hold it back. It is never disarmed, since it is
/// armed only on the way out, and when it fires it touches only the C library, so it may fire at any
/// point of the process's end, static destructors included.
void armQuitWatchdog(std::chrono::milliseconds limit) {
    static std::once_flag armed;
    std::call_once(armed, [limit] {
        // Opens the log under our name now, so the line below needs none of our objects.
        (void)ui::systemLog();
        std::thread([deadline = std::chrono::steady_clock::now() + limit] {
            std::this_thread::sleep_until(deadline);
            ::syslog(LOG_NOTICE, "%s", "the core did not close in time; Tarnwick ends without waiting for it");
            std::fflush(nullptr);
            std::_Exit(0);
        }).detach();
    });
}

}  // namespace

TrayApplication::Front TrayApplication::menuBarFront(ui::AppModel& model, DesktopChoices& choices,
                                                     std::function<void()> quit) {
    auto controller = std::make_unique<MenuBarController>(
        model,
        MenuBarController::Options{
            .makeSettings = [&model, &choices]() -> QWidget* { return new SettingsView(model, choices); },
            .fileManagerIntegrated = [&choices] { return choices.inFileManager(); },
            .integrateFileManager =
                [&choices](std::function<void(const QString&)> done) { choices.addToFileManager(std::move(done)); },
            .trayAvailable = {},
        });
    // The menu offers the entry while it is missing, as the choices last read it.
    connect(&choices, &DesktopChoices::changed, controller.get(), &MenuBarController::rebuildMenu);
    // Asked once per run: the file manager a user opens folders with seldom changes while we run.
    // Unknown until `xdg-mime` answers, which the choices are read again for.
    FileManagerIntegration::queryDefaultFileManager(
        controller.get(), [&choices](QString id) { choices.setDefaultFileManager(std::move(id)); });
    connect(controller.get(), &MenuBarController::quitRequested, controller.get(), std::move(quit));
    auto* shown = controller.get();
    return Front{std::move(controller), [shown] { shown->activate(); }};
}

TrayApplication::TrayApplication(ui::SingleInstance& instance, MakeFront makeFront, ui::AppModel::Options modelOptions,
                                 QObject* parent)
    : QObject(parent), instance_(instance), makeFront_(std::move(makeFront)), modelOptions_(std::move(modelOptions)) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TrayApplication::closeBeforeTheEnd);
}

TrayApplication::~TrayApplication() = default;

void TrayApplication::quitOnSignals() {
    if (signals_ != nullptr) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe.data()) != 0) {
        // Without the pipe the signals keep their default, which ends the process at once.
        ui::systemLog().write("SIGINT and SIGTERM end Tarnwick without closing it in order: no signal pipe");
        return;
    }
    signals_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, &TrayApplication::signalled);
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void TrayApplication::signalled() {
    std::array<char, 16> bytes{};
    while (::read(signalPipe[1], bytes.data(), bytes.size()) > 0) {
    }
    quit();
}

void TrayApplication::launch() {
    ui::SystemLog& log = ui::systemLog();
    const ui::Configuration configuration = ui::Configuration::read(ui::Configuration::Environment::ofProcess(), log);
    const ui::AppSetup setup = ui::AppSetup::forApp(configuration);
    setup.prepareFolders();

    reveal_ = std::make_unique<Reveal>(QDBusConnection::sessionBus(), log);
    notifications_ = std::make_unique<Notifications>(QDBusConnection::sessionBus(), log);
    notifications_->setOnOpen([reveal = reveal_.get()](const QString& path) { reveal->show({path}); });
    choices_ = std::make_unique<DesktopChoices>(DesktopChoices::Options{
        .preferencesPath = {},
        .autostartFolder = {},
        .executablePath = {},
        .fileManager = FileManagerIntegration(FileManagerIntegration::Options{
            .program = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwick-share"),
            .dataHome = {},
            .defaultFileManager = {},
            .installed = {},
        }),
    });
    notifier_ = std::make_unique<Notifier>(*notifications_, *reveal_, *choices_);
    model_ = std::make_unique<ui::AppModel>(setup, notifier_.get(), modelOptions_);
    front_ = makeFront_(*model_, *choices_, [this] { quit(); });
    questions_ = std::make_unique<QuestionPresenter>(*model_);
    connect(&instance_, &ui::SingleInstance::activateRequested, this, [this] {
        if (front_.activate) front_.activate();
    });

    // The share program's records meet the application only in the shared folder; a data folder
    // elsewhere has no hand-off, and the share program waits for a start that has one.
    if (setup.dataDirectory == configuration.places.container()) {
        handOff_ = std::make_unique<RecordsHandOff>(configuration.places, RecordsHandOff::coreOf(*model_));
        connect(&instance_, &ui::SingleInstance::recordsRequested, handOff_.get(), &RecordsHandOff::recordsSignalled);
        handOff_->openWhenReady(*model_);
    }
    model_->start();
}

void TrayApplication::quit() {
    if (quitting_) return;
    quitting_ = true;
    armQuitWatchdog(QUIT_LIMIT);
    if (!model_) {
        QCoreApplication::quit();
        return;
    }
    model_->shutdown([](const shared::desktop::Outcome<void>&) { QCoreApplication::quit(); });
}

void TrayApplication::closeBeforeTheEnd() {
    // The objects' end waits for the core, unbounded, after the loop: the limit holds there too.
    armQuitWatchdog(QUIT_LIMIT);
    if (quitting_ || !model_) return;
    quitting_ = true;
    // The loop has ended: the model's end waits for the core, which the close has already asked.
    model_->shutdown();
}

}  // namespace twn::tray
