#include "tray/MenuBarController.hpp"

#include "tray/Footnote.hpp"
#include "tray/MenuBarPanel.hpp"
#include "tray/SettingsSection.hpp"
#include "tray/TransferRowLayout.hpp"
#include "tray/XEmbedTrayHost.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/texts/Icons.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <variant>

#include <xcb/xcb.h>

namespace twn::tray {

using shared::app::ActiveTransfer;
using shared::app::NearbyDevice;
using shared::app::WaitingTransfer;

namespace {

MenuPhase menuPhaseOf(const ui::AppModel::Phase& phase) {
    if (std::holds_alternative<ui::phase::Ready>(phase)) return MenuPhase::Ready;
    if (std::holds_alternative<ui::phase::NoIdentity>(phase)) return MenuPhase::NoIdentity;
    if (std::holds_alternative<ui::phase::StartFailed>(phase)) return MenuPhase::StartFailed;
    return MenuPhase::Starting;
}

MenuBarController::Source controllerSourceOf(ui::AppModel& model) {
    const QPointer<ui::AppModel> held(&model);
    return MenuBarController::Source{
        .state = [held] { return held ? MenuBarController::stateOf(*held) : MenuState{}; },
        .devices = DevicePickerView::sourceOf(model),
        .transfers = {[held] { return held ? held->transfers() : std::vector<ActiveTransfer>{}; },
                      [held] { return held ? held->waitingNotActive() : std::vector<WaitingTransfer>{}; },
                      [held](const std::string& id) -> std::optional<ActiveTransfer> {
                          if (!held) return std::nullopt;
                          return listedTransfer(held->transfers(), id);
                      },
                      [held](const std::string& id) -> std::optional<WaitingTransfer> {
                          // A waiting transfer that runs again has the running one's row.
                          if (!held || listedTransfer(held->transfers(), id)) return std::nullopt;
                          return listedTransfer(held->waiting(), id);
                      }},
        .sendFiles =
            [held](std::vector<std::string> files, const NearbyDevice& device) {
                // Not held for a start that may fail or take its time: a send the core cannot take
                // now is said at once, by the model.
                if (held) held->send(std::nullopt, std::move(files), device);
            },
        .sendText =
            [held](const std::string& text, const NearbyDevice& device) {
                if (held) held->sendText(text, device);
            },
        .toggleReceiving =
            [held](ui::AppModel::Failed failed) {
                if (!held) return;
                held->updateSettings(
                    [](const shared::settings::Settings& settings) {
                        shared::settings::Settings changed = settings;
                        changed.receiving = !settings.receiving;
                        return changed;
                    },
                    std::move(failed));
            },
        .retryStart =
            [held] {
                if (held) held->retryStart();
            },
        .startAsNewDevice =
            [held] {
                if (held) held->startAsNewDevice();
            },
    };
}

/// What an action must be to show `entry` in place: the kind of entry and what it acts on. Its
/// text, enabled state and check mark follow the entry.
QString menuEntryKey(const MenuEntry& entry) {
    return QString::number(static_cast<int>(entry.role)) + u'|' + QString::fromStdString(entry.transferId) + u'|' +
           (entry.checked ? u'c' : u'-') + (entry.submenu.empty() ? u'-' : u's') + u'|' +
           QString::fromStdString(entry.shortcut);
}

void showMenuEntry(QAction& action, const MenuEntry& entry, MenuLabelStyle style) {
    action.setText(menuLabel(entry.text, style));
    action.setEnabled(entry.enabled);
    if (entry.checked) action.setChecked(*entry.checked);
}

/// Asks the bus whether a StatusNotifierItem host is there now, without waiting for the answer:
/// `answer` gets it on the Qt thread while `context` lives. Asked of the bus directly: Qt's own
/// answer is kept for the whole process from its first call, so asking Qt before such a host runs
/// would leave the application on XEmbed for good.
void askStatusNotifierHost(QObject* context, std::function<void(bool)> answer) {
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answer(false);
        return;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that is not running is no host: the bus answers at once instead of starting one.
    get.setAutoStartService(false);
    // Nothing waits for the answer, so a host slow to answer (a loaded desktop at login) is given
    // time; one that is not there at all answers at once.
    constexpr int GET_TIMEOUT_MILLIS = 5000;
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(get, GET_TIMEOUT_MILLIS), context);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *finished;
                         answer(reply.isValid() && reply.value().variant().toBool());
                     });
}

/// Closes our popups (the menu, the transfers panel, the picker) as soon as the desktop gives the
/// focus to a window of another program, a keyring's password prompt say: a popup holds the
/// keyboard while it is open, so the keys typed into that window would reach the popup instead. The
/// window manager tells the focused window in the root window's _NET_ACTIVE_WINDOW, whose changes
/// Qt's own X connection already hears.
class ForeignFocusWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    /// Follows the focus for as long as `parent` lives; nothing where Qt does not run on X.
    static void install(QObject* parent) {
        auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 == nullptr || x11->connection() == nullptr) return;
        xcb_connection_t* connection = x11->connection();
        const std::string name = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        if (reply == nullptr) return;
        const xcb_atom_t active = reply->atom;
        std::free(reply);
        new ForeignFocusWatch(connection, active, parent);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (changed->atom != active_ || !isRoot(changed->window)) return false;
        // Looked at on a later turn, never from inside Qt's handling of the X event.
        QTimer::singleShot(0, this, [this, root = changed->window] {
            if (QApplication::activePopupWidget() != nullptr && isForeign(activeWindow(root))) {
                MenuBarPanel::closePopups();
            }
        });
        return false;
    }

private:
    ForeignFocusWatch(xcb_connection_t* connection, xcb_atom_t active, QObject* parent)
        : QObject(parent), connection_(connection), active_(active) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    [[nodiscard]] bool isRoot(xcb_window_t window) const {
        for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_)); roots.rem > 0;
             xcb_screen_next(&roots)) {
            if (roots.data->root == window) return true;
        }
        return false;
    }

    [[nodiscard]] xcb_window_t activeWindow(xcb_window_t root) const {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root, active_, XCB_ATOM_WINDOW, 0, 1), nullptr);
        if (reply == nullptr) return XCB_WINDOW_NONE;
        xcb_window_t window = XCB_WINDOW_NONE;
        if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        }
        std::free(reply);
        return window;
    }

    /// A window of another program: none of ours, and not "no window".
    [[nodiscard]] static bool isForeign(xcb_window_t window) {
        if (window == XCB_WINDOW_NONE) return false;
        const QWindowList ours = QGuiApplication::allWindows();
        return std::none_of(ours.begin(), ours.end(), [window](const QWindow* own) {
            return own->handle() != nullptr && own->winId() == window;
        });
    }

    xcb_connection_t* connection_;
    xcb_atom_t active_;
};

}  // namespace

MenuState MenuBarController::stateOf(const ui::AppModel& model) {
    MenuState state;
    state.phase = menuPhaseOf(model.phase());
    state.configFile = model.setup().configFile;
    state.configProblem = model.setup().configProblem;
    state.configIgnored = model.setup().configIgnored;
    if (const auto* starting = std::get_if<ui::phase::Starting>(&model.phase()))
        state.waitingFor = starting->waitingFor;
    if (const auto* none = std::get_if<ui::phase::NoIdentity>(&model.phase())) {
        state.identityPlace = none->place;
        state.identityTrouble = none->kind;
    }
    if (const auto* failed = std::get_if<ui::phase::StartFailed>(&model.phase())) state.startFailure = failed->reason;
    state.missing = model.missingService();
    state.transfers = model.transfers();
    state.waiting = model.waiting();
    state.receiving = model.receiving();
    state.settings = model.settings();
    return state;
}

QString MenuBarController::newDeviceDetail(const shared::identity::SecretPlace& place,
                                           shared::identity::SecretTrouble trouble) {
    const QString made = QStringLiteral("A new identity is made for this computer and kept in ") +
                         QString::fromStdString(ui::NotReadyTexts::identityPlaceText(place)) + QStringLiteral(". ");
    const QString trust = QStringLiteral(
        "Other devices will see this computer as a new device and must trust it again: accept it, verify it and "
        "allow it what they allowed before. ");
    if (trouble != shared::identity::SecretTrouble::NotAKey) {
        return made + trust + QStringLiteral("Choose this only if the missing identity cannot be brought back.");
    }
    // What is there is named as the user will find it, but for the time, which is set once the key is made.
    QString aside;
    if (place.keyring) {
        const std::string_view label = shared::identity::KEPT_ASIDE_LABEL;
        aside = QStringLiteral("What the keyring holds there now is not deleted: it is kept in the keyring as \u201c") +
                QString::fromStdString(place.name + std::string(label.substr(0, label.find_last_not_of(' ') + 1))) +
                QStringLiteral("\u201d followed by the date and time. ");
    } else {
        const std::string& where = place.linkedTo.empty() ? place.name : place.linkedTo;
        const std::string name = where.substr(where.rfind('/') + 1);
        aside = QStringLiteral("What is there now is not deleted: it is renamed, in the same folder, to \u201c") +
                QString::fromStdString(name + std::string(shared::identity::KEPT_ASIDE_FILE_SUFFIX)) +
                QStringLiteral("\u201d followed by the date and time. ");
    }
    return made + aside + trust +
           QStringLiteral("Choose this only if this computer\u2019s key cannot be put back in its place.");
}

QString MenuBarController::cancelDetail(const WaitingTransfer& transfer) {
    return QStringLiteral("What has arrived so far is deleted, and ") + QString::fromStdString(ui::peerName(transfer)) +
           QStringLiteral(" is told it was cancelled.");
}

MenuBarController::MenuBarController(ui::AppModel& model, Options options, QObject* parent)
    : MenuBarController(controllerSourceOf(model), std::move(options), parent) {
    for (auto changed :
         {&ui::AppModel::phaseChanged, &ui::AppModel::transfersChanged, &ui::AppModel::waitingChanged,
          &ui::AppModel::settingsChanged, &ui::AppModel::receivingChanged, &ui::AppModel::missingServiceChanged}) {
        connect(&model, changed, this, &MenuBarController::refresh);
    }
}

MenuBarController::MenuBarController(Source source, Options options, QObject* parent)
    : QObject(parent), source_(std::move(source)), options_(std::move(options)), menu_(std::make_unique<QMenu>()) {
    // The panel and the picker say in the menu's own words why nothing can be sent yet, but promise
    // no Try Again: only the menu has one.
    const auto notReady = [state = source_.state] {
        const MenuState now = state();
        return now.phase == MenuPhase::Ready
                   ? std::vector<std::string>{}
                   : ui::NotReadyTexts::lines(MenuModel::notReady(now), ui::NotReadyTexts::Beside::NoTryAgain);
    };
    if (!source_.devices.notReady) source_.devices.notReady = notReady;
    if (!source_.transfers.notReady) source_.transfers.notReady = notReady;
    // The item is asked each time the menu opens, so an entry added meanwhile is seen at once.
    connect(menu_.get(), &QMenu::aboutToShow, this, &MenuBarController::rebuildMenu);
    rebuildMenu();
    addMenuKeys(*menu_);
    ForeignFocusWatch::install(this);
    QCoreApplication::instance()->installEventFilter(this);
    trayPoll_ = new QTimer(this);
    trayPoll_->setInterval(TRAY_POLL_MILLIS);
    connect(trayPoll_, &QTimer::timeout, this, &MenuBarController::lookForTray);
    // Neither the icon nor the window until the first answer: a window shown meanwhile would stay
    // beside the icon of a host that was there all along.
    lookForTray();
}

MenuBarController::~MenuBarController() {
    // Panels and questions are windows of their own: they go with the controller.
    delete picker_.data();
    delete transfersPanel_.data();
    delete fileDialog_.data();
    delete question_.data();
    tray_.reset();
}

void MenuBarController::requestQuit() {
    QMetaObject::invokeMethod(this, &MenuBarController::quitRequested, Qt::QueuedConnection);
}

void MenuBarController::addMenuKeys(QWidget& window) {
    const auto addKey = [this, &window](std::string_view key, void (MenuBarController::*act)()) {
        auto* shortcut =
            new QShortcut(QKeySequence(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))), &window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, popup = QPointer<QWidget>(&window), act] {
            if (popup && popup->windowType() == Qt::Popup) popup->close();
            (this->*act)();
        });
    };
    addKey(MenuModel::QUIT_SHORTCUT, &MenuBarController::requestQuit);
    addKey(MenuModel::SETTINGS_SHORTCUT, &MenuBarController::showSettings);
}

bool MenuBarController::eventFilter(QObject* watched, QEvent* event) {
    if (fallbackClosing(watched, event)) return true;
    // A filter on the application sees every object's events: the application's own is the one.
    if (tray_ && watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        tray_->setIcon(ui::Icons::symbolicTray());
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarController::lookForTray() {
    if (askingForTray_) return;
    if (options_.trayAvailable) return trayAnswered(options_.trayAvailable());
    askingForTray_ = true;
    askStatusNotifierHost(this, [this](bool there) {
        askingForTray_ = false;
        trayAnswered(there || xembedHostThere());
    });
}

bool MenuBarController::xembedHostThere() {
    if (!xembedHostAsked_) {
        xembedHostAsked_ = true;
        xembedHost_ = XEmbedTrayHost::onQtConnection();
        if (xembedHost_) connect(xembedHost_.get(), &XEmbedTrayHost::changed, this, &MenuBarController::lookForTray);
    }
    // Off X there is nothing to follow: Qt is asked.
    return xembedHost_ ? xembedHost_->present() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MenuBarController::trayAnswered(bool there) {
    // Asked for as long as the program runs: a tray host may end (its panel crashes or is closed) and
    // another may start, and the user must reach Tarnwick through one or the other all the time.
    if (!trayPoll_->isActive()) trayPoll_->start();
    if (there && !tray_) {
        makeTrayIcon();
        fallback_.reset();
    } else if (!there && tray_) {
        // The icon of a host that is gone shows nowhere; a new host needs a new icon anyway.
        delete transfersPanel_.data();
        tray_.reset();
    }
    if (!tray_ && !fallback_) makeFallbackWindow();
}

bool MenuBarController::fallbackClosing(QObject* watched, QEvent* event) {
    if (!fallback_ || watched != fallback_.get() || event->type() != QEvent::Close || !event->spontaneous()) {
        return false;
    }
    // The window is all there is of Tarnwick without a tray: closing it by its title bar quits, as
    // the window says, rather than leaving a process nobody can reach.
    event->ignore();
    requestQuit();
    return true;
}

void MenuBarController::makeTrayIcon() {
    // Qt picks the D-Bus tray or XEmbed when an icon is made, so a new host needs a new icon.
    tray_ = std::make_unique<QSystemTrayIcon>(ui::Icons::symbolicTray());
    tray_->setToolTip(QStringLiteral("Tarnwick"));
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) showTransfers();
    });
    // A D-Bus tray exports the menu through a platform menu; a widget menu has none.
    labelStyle_ = menu_->platformMenu() != nullptr ? MenuLabelStyle::DBus : MenuLabelStyle::Widget;
    rebuildMenu();
    tray_->show();
}

void MenuBarController::makeFallbackWindow() {
    fallback_ = std::make_unique<QWidget>();
    fallback_->setWindowTitle(QStringLiteral("Tarnwick"));
    fallback_->setWindowIcon(ui::Icons::tray());
    auto* layout = new QVBoxLayout(fallback_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeTransfersPanel(TransfersPanel::Buttons::ShareSettingsQuit));
    auto* closing = new Footnote(QString::fromUtf8(FALLBACK_CLOSE_NOTE), fallback_.get());
    closing->setObjectName(QStringLiteral("closeNote"));
    closing->setContentsMargins(FALLBACK_NOTE_MARGIN, 0, FALLBACK_NOTE_MARGIN, FALLBACK_NOTE_MARGIN);
    layout->addWidget(closing);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    addMenuKeys(*fallback_);
    fallback_->show();
}

TransfersPanel* MenuBarController::makeTransfersPanel(TransfersPanel::Buttons buttons) {
    auto* panel = new TransfersPanel(source_.transfers, buttons);
    connect(panel, &TransfersPanel::shareFilesRequested, this, &MenuBarController::shareFiles);
    connect(panel, &TransfersPanel::shareClipboardRequested, this, &MenuBarController::shareClipboard);
    connect(panel, &TransfersPanel::settingsRequested, this, &MenuBarController::showSettings);
    connect(panel, &TransfersPanel::quitRequested, this, &MenuBarController::requestQuit);
    connect(panel, &TransfersPanel::cancelWaitingRequested, this,
            [this](const QString& id) { askCancel(id.toStdString()); });
    return panel;
}

MenuState MenuBarController::currentState() const {
    MenuState state = source_.state();
    if (options_.fileManagerIntegrated) state.fileManagerIntegrated = integrated_;
    return state;
}

std::vector<MenuEntry> MenuBarController::menuEntries() const {
    const MenuState state = currentState();
    const QFontMetrics metrics(menu_->font());
    const QScreen* screen = menu_->screen() != nullptr ? menu_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return buildMenuModel(state);
    // Room for the text of a line beside the menu's frame and its column of keys.
    const int room = screen->availableGeometry().width() - MENU_FRAME_WIDTH;
    return MenuModel::fitted(
        buildMenuModel(state), state,
        [&metrics](std::string_view text) {
            return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        },
        room);
}

void MenuBarController::keepMenuOnScreen(const QRect& before) {
    if (!menu_->isVisible()) return;
    // An open menu that grows keeps its top left corner, and from the tray's corner of the screen
    // that takes its right part, with the keys, off the screen. A menu in the right (or lower) half
    // of the screen opened from a tray there: it keeps that side, so it stays by its icon as it
    // grows or shrinks.
    const QScreen* screen = menu_->screen();
    if (screen == nullptr) return;
    const QRect room = screen->availableGeometry();
    QRect frame(before.topLeft(), menu_->sizeHint());
    if (before.center().x() > room.center().x()) frame.moveRight(before.right());
    if (before.center().y() > room.center().y()) frame.moveBottom(before.bottom());
    if (frame.right() > room.right()) frame.moveRight(room.right());
    if (frame.bottom() > room.bottom()) frame.moveBottom(room.bottom());
    frame.moveLeft(std::max(frame.left(), room.left()));
    frame.moveTop(std::max(frame.top(), room.top()));
    if (frame != menu_->geometry()) menu_->setGeometry(frame);
}

void MenuBarController::refresh() {
    showEntries(menuEntries());
    if (transfersPanel_) static_cast<TransfersPanel*>(transfersPanel_->content())->refresh();
    if (picker_) static_cast<DevicePickerView*>(picker_->content())->refresh();
    if (fallback_) {
        if (auto* panel = fallback_->findChild<TransfersPanel*>()) panel->refresh();
    }
}

void MenuBarController::rebuildMenu() {
    // Asked only here, when the menu opens or its transfers change, not at every step of a transfer:
    // the answer may take a program run.
    if (options_.fileManagerIntegrated) integrated_ = options_.fileManagerIntegrated();
    showEntries(menuEntries());
}

void MenuBarController::showEntries(std::vector<MenuEntry> entries) {
    // The menu resizes itself as its entries change: where it stood is taken first.
    const QRect before = menu_->geometry();
    placeEntries(*menu_, entries, MenuRole::Separator);
    entries_ = std::move(entries);
    keepMenuOnScreen(before);
}

void MenuBarController::placeEntries(QMenu& menu, const std::vector<MenuEntry>& entries, MenuRole parentRole) {
    // Never emptied and filled again: an open menu left without entries shrinks to nothing, and X
    // takes it off the screen. An action that can show its entry stays where it is, new ones go in
    // beside it, and only then do those that are no longer wanted go.
    const QList<QAction*> old = menu.actions();
    std::vector<QAction*> gone;
    qsizetype next = 0;
    for (const MenuEntry& entry : entries) {
        const QString key = menuEntryKey(entry);
        qsizetype found = next;
        while (found < old.size() && old[found]->data().toString() != key) ++found;
        QAction* action = nullptr;
        if (found < old.size()) {
            gone.insert(gone.end(), old.begin() + next, old.begin() + found);
            action = old[found];
            next = found + 1;
        } else {
            action = addEntry(menu, entry, parentRole, next < old.size() ? old[next] : nullptr);
            action->setData(key);
        }
        if (entry.role != MenuRole::Separator) showMenuEntry(*action, entry, labelStyle_);
        if (!entry.submenu.empty()) placeEntries(*action->menu(), entry.submenu, entry.role);
    }
    gone.insert(gone.end(), old.begin() + next, old.end());
    for (QAction* action : gone) {
        menu.removeAction(action);
        // Later, not now: the entry may be the one whose choice brought this change.
        if (QMenu* submenu = action->menu()) {
            submenu->deleteLater();
        } else {
            action->deleteLater();
        }
    }
}

QAction* MenuBarController::addEntry(QMenu& menu, const MenuEntry& entry, MenuRole parentRole, QAction* before) {
    if (entry.role == MenuRole::Separator) return menu.insertSeparator(before);
    QAction* action = nullptr;
    if (!entry.submenu.empty()) {
        action = menu.insertMenu(before, new QMenu(menu_.get()));
    } else {
        action = new QAction(&menu);
        menu.insertAction(before, action);
    }
    if (entry.checked) action->setCheckable(true);
    if (!entry.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(entry.shortcut)));
    if (!entry.submenu.empty()) return action;
    connect(action, &QAction::triggered, this, [this, role = entry.role, id = entry.transferId, parentRole] {
        switch (role) {
            case MenuRole::ShareFiles:
                return shareFiles();
            case MenuRole::ShareClipboard:
                return shareClipboard();
            case MenuRole::ReceivingSwitch:
                return toggleReceiving();
            case MenuRole::AddToFileManager:
                return addToFileManager();
            case MenuRole::Settings:
                return showSettings();
            case MenuRole::Quit:
                return requestQuit();
            case MenuRole::TryAgain:
                if (source_.retryStart) source_.retryStart();
                return;
            case MenuRole::StartAsNewDevice:
                return confirmNewDevice();
            case MenuRole::Pause:
            case MenuRole::Resume:
                return holdTransfer(id, role);
            case MenuRole::Cancel:
                if (parentRole == MenuRole::WaitingTransfer) return askCancel(id);
                return holdTransfer(id, role);
            default:
                return;
        }
    });
    return action;
}

void MenuBarController::holdTransfer(const std::string& id, MenuRole role) {
    // Looked up again at the choice: the entry may have been drawn before the transfer moved on.
    if (const std::optional<ActiveTransfer> transfer = listedTransfer(source_.transfers.transfers(), id)) {
        if (role == MenuRole::Pause) transfer->pause();
        if (role == MenuRole::Resume) transfer->resume();
        if (role == MenuRole::Cancel) transfer->cancel();
        return;
    }
    if (const std::optional<WaitingTransfer> transfer = listedTransfer(source_.transfers.waiting(), id)) {
        if (role == MenuRole::Pause) transfer->pause();
        if (role == MenuRole::Resume) transfer->resume();
    }
}

QRect MenuBarController::anchor() const {
    // Under a D-Bus tray the icon's place is unknown (empty): the panel then opens at the cursor.
    return tray_ ? tray_->geometry() : QRect();
}

void MenuBarController::iconClicked(const QPoint& at, Qt::MouseButton button) {
    if (button == Qt::RightButton) {
        menu_->popup(at);
    } else if (button == Qt::LeftButton) {
        showTransfers();
    }
}

void MenuBarController::activate() {
    if (fallback_) {
        fallback_->show();
        fallback_->raise();
        fallback_->activateWindow();
        return;
    }
    showTransfers();
}

void MenuBarController::showTransfers() {
    if (fallback_ && !tray_) return activate();
    delete transfersPanel_.data();
    // Until the core runs, its start (or the next try of a failed one) may ask the keyring to
    // unlock at any moment, and the keyring's prompt must get the password typed into it.
    const MenuBarPanel::Mode mode =
        source_.state().phase == MenuPhase::Ready ? MenuBarPanel::Mode::Picker : MenuBarPanel::Mode::Window;
    transfersPanel_ = new MenuBarPanel(mode, makeTransfersPanel(TransfersPanel::Buttons::Share));
    transfersPanel_->setAttribute(Qt::WA_DeleteOnClose);
    addMenuKeys(*transfersPanel_);
    transfersPanel_->showNear(anchor());
}

void MenuBarController::shareFiles() {
    if (fileDialog_) {
        fileDialog_->raise();
        fileDialog_->activateWindow();
        return;
    }
    fileDialog_ = new QFileDialog(nullptr, QString::fromLatin1(FILE_DIALOG_TITLE));
    fileDialog_->setAttribute(Qt::WA_DeleteOnClose);
    fileDialog_->setFileMode(QFileDialog::ExistingFiles);
    fileDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    // Not the folder the program happened to start in (often "/" for a program started at login):
    // the user's home, then wherever files were last chosen from, while that folder is still there.
    fileDialog_->setDirectory(!lastFolder_.isEmpty() && QDir(lastFolder_).exists() ? lastFolder_ : QDir::homePath());
    connect(fileDialog_, &QFileDialog::filesSelected, this, [this](const QStringList& chosen) {
        if (!chosen.isEmpty()) lastFolder_ = QFileInfo(chosen.front()).absolutePath();
        std::vector<std::string> files;
        for (const QString& file : chosen) files.push_back(file.toStdString());
        if (files.empty()) return;
        showPicker([this, files = std::move(files)](const NearbyDevice& device) {
            if (source_.sendFiles) source_.sendFiles(files, device);
        });
    });
    // Not modal: the tray and its menu stay usable while the user looks for the files.
    fileDialog_->show();
}

QString MenuBarController::clipboardWhat(const QString& text) {
    // The first line only, as one line: the panel has room for little, and a peer never wrote it.
    // Cut before it is laid out: a clipboard may hold megabytes on one line.
    QString line = text.left(CLIPBOARD_WHAT_CHARACTERS + 1).section(QLatin1Char('\n'), 0, 0).simplified();
    if (line.size() > CLIPBOARD_WHAT_CHARACTERS) line = line.left(CLIPBOARD_WHAT_CHARACTERS) + QChar(0x2026);
    return QStringLiteral("The clipboard\u2019s text: \u201c%1\u201d").arg(line);
}

void MenuBarController::shareClipboard() {
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (text.trimmed().isEmpty()) {
        // A picker would offer to send nothing (blanks read as nothing); no answer at all would
        // look like a broken entry.
        auto* box =
            new QMessageBox(QMessageBox::Information, QStringLiteral("Tarnwick"), QString::fromUtf8(EMPTY_CLIPBOARD));
        box->setInformativeText(QString::fromUtf8(EMPTY_CLIPBOARD_HINT));
        ask(box);
        return;
    }
    showPicker(
        [this, text = text.toStdString()](const NearbyDevice& device) {
            if (source_.sendText) source_.sendText(text, device);
        },
        clipboardWhat(text));
}

void MenuBarController::showPicker(std::function<void(const NearbyDevice&)> action, const QString& what) {
    if (picker_) {
        picker_->close();
        picker_->deleteLater();
    }
    auto* view = new DevicePickerView(source_.devices);
    view->setWhat(what);
    picker_ = new MenuBarPanel(MenuBarPanel::Mode::Picker, view);
    // The picker holds the pointer while open: a click on the tray icon reaches it, not the icon, and
    // would only close it. The click is passed on, so one click opens the menu, as the user expects.
    connect(picker_, &MenuBarPanel::pressedOutside, this, [this](QPoint at, Qt::MouseButton button) {
        if (!tray_ || !tray_->geometry().contains(at)) return;
        QTimer::singleShot(0, this, [this, at, button] { iconClicked(at, button); });
    });
    connect(view, &DevicePickerView::picked, this,
            [this, panel = QPointer<MenuBarPanel>(picker_), action = std::move(action)](const NearbyDevice& device) {
                // The panel goes on the next turn: the press came from a button inside it.
                if (panel) {
                    panel->close();
                    panel->deleteLater();
                }
                if (picker_ == panel) picker_ = nullptr;
                action(device);
            });
    picker_->showNear(anchor());
}

void MenuBarController::toggleReceiving() {
    if (!source_.toggleReceiving) return;
    source_.toggleReceiving([controller = QPointer<MenuBarController>(this)](const ui::ChangeFailure& failure) {
        if (!controller) return;
        const QString what =
            QString::fromUtf8(MenuModel::RECEIVE.data(), static_cast<qsizetype>(MenuModel::RECEIVE.size()));
        auto* failed = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tarnwick"),
                                       SettingsSection::changeFailure(what, failure));
        controller->ask(failed);
    });
}

void MenuBarController::ask(QMessageBox* box) {
    if (question_) {
        question_->close();
        question_->deleteLater();
    }
    question_ = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    // The detail can carry a device's name or a path, never markup; QMessageBox gives its own label
    // no format of its own, so it would guess.
    if (auto* detail = box->findChild<QLabel*>(QString::fromLatin1(INFORMATIVE_LABEL))) {
        detail->setTextFormat(Qt::PlainText);
    }
    box->open();
}

void MenuBarController::addToFileManager() {
    const auto [box, yes] = FileManagerIntegration::makeQuestion();
    connect(box, &QMessageBox::buttonClicked, this, [this, yes = yes](QAbstractButton* clicked) {
        if (clicked != yes || !options_.integrateFileManager) return;
        options_.integrateFileManager([controller = QPointer<MenuBarController>(this)](const QString& failure) {
            if (!controller) return;
            if (failure.isEmpty()) {
                controller->rebuildMenu();
                return;
            }
            auto* failed = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tarnwick"),
                                           QString::fromLatin1(INTEGRATE_FAILED));
            failed->setInformativeText(failure);
            controller->ask(failed);
        });
    });
    ask(box);
}

void MenuBarController::askCancel(const std::string& id) {
    menu_->hide();
    if (transfersPanel_) transfersPanel_->close();
    QTimer::singleShot(0, this, [this, id] { confirmCancel(id); });
}

void MenuBarController::confirmCancel(const std::string& id) {
    const std::optional<WaitingTransfer> transfer = listedTransfer(source_.transfers.waiting(), id);
    if (!transfer) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tarnwick"), QString::fromLatin1(CANCEL_QUESTION));
    box->setInformativeText(cancelDetail(*transfer));
    QPushButton* cancel = box->addButton(QString::fromLatin1(CANCEL_TRANSFER), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(QString::fromLatin1(KEEP_WAITING), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(box, &QMessageBox::buttonClicked, this, [this, cancel, id](QAbstractButton* clicked) {
        if (clicked != cancel) return;
        // The transfer as it stands at the answer: it may have ended while the question was open.
        if (const std::optional<WaitingTransfer> now = listedTransfer(source_.transfers.waiting(), id)) now->cancel();
    });
    ask(box);
}

void MenuBarController::confirmNewDevice() {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Tarnwick"), QString::fromLatin1(NEW_DEVICE_QUESTION));
    const MenuState now = currentState();
    box->setInformativeText(newDeviceDetail(now.identityPlace, now.identityTrouble));
    QPushButton* yes = box->addButton(QString::fromLatin1(NEW_DEVICE_YES), QMessageBox::DestructiveRole);
    QPushButton* no = box->addButton(QString::fromLatin1(NEW_DEVICE_NO), QMessageBox::RejectRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::buttonClicked, this, [this, yes = yes](QAbstractButton* clicked) {
        if (clicked == yes && source_.startAsNewDevice) source_.startAsNewDevice();
    });
    ask(box);
}

void MenuBarController::showSettings() {
    if (!settings_) {
        if (!options_.makeSettings) return;
        settings_.reset(options_.makeSettings());
        if (!settings_) return;
        // Its title and size are the window's own.
        settings_->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect placed = settings_->geometry();
            placed.moveCenter(screen->availableGeometry().center());
            settings_->move(placed.topLeft());
        }
        // A closed settings window is only hidden: the next opening finds its state and its place.
        settings_->setAttribute(Qt::WA_DeleteOnClose, false);
        addMenuKeys(*settings_);
        // The keys that close a window with a Close button on this desktop close it as that does.
        for (const char* key : {"Escape", "Ctrl+W"}) {
            auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key)), settings_.get());
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, settings_.get(), &QWidget::close);
        }
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

}  // namespace twn::tray
