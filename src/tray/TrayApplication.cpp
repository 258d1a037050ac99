#include "tray/TrayApplication.hpp"

#include "tray/FileManagerIntegration.hpp"
#include "tray/MenuBarController.hpp"
#include "tray/SettingsView.hpp"
#include "ui/launch/AppSetup.hpp"
#include "ui/launch/Configuration.hpp"
#include "ui/launch/Preferences.hpp"
#include "ui/launch/SystemLog.hpp"

#include "ui/launch/QuitSignals.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <utility>

namespace twn::tray {

TrayApplication::Front TrayApplication::menuBarFront(ui::AppModel& model, std::function<void()> quit) {
    // Asked once per run: the file manager a user opens folders with seldom changes while we run,
    // and the settings ask whether our entry is there at every refresh, too often for a process each.
    // Unknown until `xdg-mime` answers, which the menu is built again for.
    auto defaultManager = std::make_shared<QString>();
    auto integration = std::make_shared<FileManagerIntegration>(FileManagerIntegration::Options{
        .program = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwick-share"),
        .dataHome = {},
        .defaultFileManager = [defaultManager] { return *defaultManager; },
        .installed = {},
    });
    auto controller = std::make_unique<MenuBarController>(
        model, MenuBarController::Options{
                   .makeSettings = [&model, integration]() -> QWidget* {
                       return new SettingsView(model,
                                               FileManagerEntry{[integration] { return integration->isInstalled(); },
                                                                [integration] { (void)integration->install(); }});
                   },
                   .fileManagerIntegrated = [integration] { return integration->isInstalled(); },
                   .integrateFileManager = [integration] { return integration->install(); },
                   .trayAvailable = {},
               });
    FileManagerIntegration::queryDefaultFileManager(controller.get(),
                                                    [defaultManager, shown = controller.get()](QString id) {
                                                        *defaultManager = std::move(id);
                                                        shown->rebuildMenu();
                                                    });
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
    auto* routed = new ui::QuitSignals(this);
    connect(routed, &ui::QuitSignals::received, this, &TrayApplication::quit);
    signals_ = routed;
}

void TrayApplication::watchSessionBus() {
    // Without a bus at the launch the program runs without one; only a bus that goes ends it. Qt
    // tells nobody when its connection drops, so the connection is looked at.
    if (!QDBusConnection::sessionBus().isConnected()) return;
    auto* check = new QTimer(this);
    check->setInterval(BUS_CHECK_INTERVAL);
    connect(check, &QTimer::timeout, this, [this, check] {
        if (QDBusConnection::sessionBus().isConnected()) return;
        check->stop();
        ui::systemLog().write("the session bus has gone: Tarnwick ends with the session");
        quit();
    });
    check->start();
}

void TrayApplication::launch() {
    ui::SystemLog& log = ui::systemLog();
    const ui::Configuration configuration = ui::Configuration::read(ui::Configuration::Environment::ofProcess(), log);
    const ui::AppSetup setup = ui::AppSetup::forApp(configuration);
    setup.prepareFolders();

    reveal_ = std::make_unique<Reveal>(QDBusConnection::sessionBus(), log);
    notifications_ = std::make_unique<Notifications>(QDBusConnection::sessionBus(), log);
    notifications_->setOnOpen([reveal = reveal_.get()](const QString& path) { reveal->show({path}); });
    notifier_ = std::make_unique<Notifier>(*notifications_, *reveal_, ui::Preferences(ui::Preferences::defaultPath()));
    model_ = std::make_unique<ui::AppModel>(setup, notifier_.get(), modelOptions_);
    front_ = makeFront_(*model_, [this] { quit(); });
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
    watchSessionBus();
    model_->start();
}

void TrayApplication::quit() {
    if (quitting_) return;
    quitting_ = true;
    ui::QuitWatchdog::arm(0, QUIT_LIMIT);
    if (!model_) {
        QCoreApplication::quit();
        return;
    }
    model_->shutdown([](const shared::desktop::Outcome<void>&) { QCoreApplication::quit(); });
}

void TrayApplication::closeBeforeTheEnd() {
    // The objects' end waits for the core, unbounded, after the loop: the limit holds there too.
    ui::QuitWatchdog::arm(0, QUIT_LIMIT);
    if (quitting_ || !model_) return;
    quitting_ = true;
    // The loop has ended: the model's end waits for the core, which the close has already asked.
    model_->shutdown();
}

}  // namespace twn::tray
