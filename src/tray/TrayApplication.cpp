#include "tray/TrayApplication.hpp"

#include "tray/FileManagerIntegration.hpp"
#include "tray/MenuBarController.hpp"
#include "tray/SettingsView.hpp"
#include "ui/launch/AppSetup.hpp"
#include "ui/launch/Configuration.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/NotReadyOfModel.hpp"

#include "ui/launch/QuitSignals.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <utility>

namespace twn::tray {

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

TrayApplication::~TrayApplication() {
    // The claim outlives us, and a late question must not reach a model that is gone.
    instance_.answerStatus({});
}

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
    reveal_->setOnCannotShow([notifications = notifications_.get()](const QString& folder, Reveal::Trouble trouble) {
        notifications->post(Reveal::cannotShowNotice(folder, trouble));
    });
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
    // A share window opened while the start waits or has failed says why in the panel's words: it
    // has no Try Again either.
    instance_.answerStatus([model = model_.get()] {
        const std::optional<ui::NotReadyState> notReady = ui::notReadyOf(*model);
        return ui::SingleInstance::Status{
            .ready = !notReady,
            .notReady = notReady ? ui::NotReadyTexts::lines(*notReady, ui::NotReadyTexts::Beside::NoTryAgain)
                                 : std::vector<std::string>{},
        };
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
