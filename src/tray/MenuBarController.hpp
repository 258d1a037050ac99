#pragma once
// The tray icon and its menu: the application's main surface. It lists the running and waiting
// transfers, tells when other devices cannot reach this computer, and offers sharing files or the
// clipboard, receiving on or off, adding Tarnwick to the file manager, the settings and quitting. A
// left click opens the transfers panel; where no tray host exists, a small window holds the same
// content, so the application is never out of reach. It holds nothing about transfers or devices:
// every menu and panel is built again from what its source reads now.

#include "shared/app/NearbyDevice.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "tray/DevicePickerView.hpp"
#include "tray/FileManagerIntegration.hpp"
#include "tray/MenuBarPanel.hpp"
#include "tray/MenuModel.hpp"
#include "tray/TransfersPanel.hpp"
#include "ui/model/ChangeFailure.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTimer;

namespace twn::ui {
class AppModel;
}

namespace twn::tray {

class XEmbedTrayHost;

class MenuBarController : public QObject {
    Q_OBJECT
public:
    /// What the controller reads and what its actions do; the program's is the app model.
    struct Source {
        std::function<MenuState()> state;
        DevicePickerView::Source devices;
        TransfersPanel::Source transfers;
        std::function<void(std::vector<std::string> files, const shared::app::NearbyDevice& device)> sendFiles;
        std::function<void(const std::string& text, const shared::app::NearbyDevice& device)> sendText;
        /// Turns receiving on or off; `failed` hears why, when it cannot.
        std::function<void(std::function<void(const ui::ChangeFailure& failure)> failed)> toggleReceiving;
        /// Starts the core again after a start that failed or found no identity.
        std::function<void()> retryStart = {};
        /// Starts the core with a new identity in place of one that is missing; asked first.
        std::function<void()> startAsNewDevice = {};
    };

    /// What the program adds around the menu.
    struct Options {
        /// Makes the settings window, once, when it is first asked for. The controller owns it.
        std::function<QWidget*()> makeSettings;
        /// Whether our entry is in the file manager the user uses, asked whenever the menu is built
        /// anew (an answer kept in memory, never read from the disk there); when none is given, the
        /// source's state says.
        std::function<bool()> fileManagerIntegrated;
        /// Adds our entry to the file manager without waiting, then tells the given function on the
        /// Qt thread: an empty text when it was added, otherwise why not.
        std::function<void(std::function<void(const QString& failure)>)> integrateFileManager;
        /// Whether a tray host is there now, answered at once; when none is given, the session bus
        /// is asked without waiting (the icon or the window comes with its answer), then the XEmbed
        /// host is as the X server last told (QSystemTrayIcon is asked where Qt does not run on X).
        std::function<bool()> trayAvailable;
    };

    static constexpr const char* FILE_DIALOG_TITLE = "Choose files to send";
    static constexpr const char* CANCEL_QUESTION = "Cancel this transfer?";
    static constexpr const char* CANCEL_TRANSFER = "Cancel Transfer";
    static constexpr const char* KEEP_WAITING = "Keep Waiting";
    static constexpr const char* NEW_DEVICE_QUESTION = "Start as a new device?";
    static constexpr const char* NEW_DEVICE_YES = "Start as a New Device";
    static constexpr const char* NEW_DEVICE_NO = "Cancel";
    static constexpr const char* INTEGRATE_QUESTION = FileManagerIntegration::ADD_QUESTION;
    static constexpr const char* INTEGRATE_YES = FileManagerIntegration::ADD_YES;
    static constexpr const char* INTEGRATE_NO = FileManagerIntegration::ADD_NO;
    static constexpr const char* INTEGRATE_FAILED = FileManagerIntegration::ADD_FAILED;
    static constexpr const char* EMPTY_CLIPBOARD = "The clipboard holds no text to send.";
    static constexpr const char* EMPTY_CLIPBOARD_HINT =
        "Copy the text to send, then choose \u201cShare Clipboard\u201d again.";
    /// The object name Qt gives the label of a message box's informative text.
    static constexpr const char* INFORMATIVE_LABEL = "qt_msgbox_informativelabel";
    /// Under the window that stands in for the tray.
    static constexpr const char* FALLBACK_CLOSE_NOTE = "Closing this window quits Tarnwick.";
    static constexpr int FALLBACK_NOTE_MARGIN = 12;
    /// How often the session bus is asked for a StatusNotifierItem host: whether one is there while
    /// there is none, and whether it is still there while the icon is shown. An XEmbed host is not
    /// asked for: the X server tells when one comes or goes.
    static constexpr int TRAY_POLL_MILLIS = 2000;
    /// What a menu takes beside its texts: its frame, the check marks' and the keys' columns.
    static constexpr int MENU_FRAME_WIDTH = 160;

    /// The informative text of the question before a waiting transfer is cancelled.
    [[nodiscard]] static QString cancelDetail(const shared::app::WaitingTransfer& transfer);
    /// The most of the clipboard's text the picker quotes.
    static constexpr qsizetype CLIPBOARD_WHAT_CHARACTERS = 200;
    /// What the picker says it will send of the clipboard's `text`.
    [[nodiscard]] static QString clipboardWhat(const QString& text);
    /// The informative text of the question before a new identity is made, kept at `place`.
    [[nodiscard]] static QString newDeviceDetail(const shared::identity::SecretPlace& place,
                                                 shared::identity::SecretTrouble trouble);

    /// What the menu reads of `model` now.
    [[nodiscard]] static MenuState stateOf(const ui::AppModel& model);

    /// Follows the model. The model outlives the controller.
    MenuBarController(ui::AppModel& model, Options options, QObject* parent = nullptr);
    /// Follows `source`; whoever changes what it reads calls `refresh`.
    MenuBarController(Source source, Options options, QObject* parent = nullptr);
    ~MenuBarController() override;

    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    /// Brings the menu, the panels and the picker up to date with the source's state. The menu is
    /// changed in place: an open menu stays open, its entries that are still wanted keep their
    /// places, and new ones come in beside them.
    void refresh();
    /// The same for the menu alone, asking first again whether our entry is in the file manager.
    void rebuildMenu();
    /// What a second start of the program asks: shows the transfers panel, or the window.
    void activate();

    // --- The menu's actions. ---
    void shareFiles();
    void shareClipboard();
    void toggleReceiving();
    void addToFileManager();
    void showSettings();
    void showTransfers();
    /// Shows the device picker, replacing one already shown; `action` runs with the picked device.
    /// `what`, when given, says what will be sent.
    void showPicker(std::function<void(const shared::app::NearbyDevice&)> action, const QString& what = {});
    /// Closes the menu and asks on the next turn whether to cancel the waiting transfer `id`.
    void askCancel(const std::string& id);

    [[nodiscard]] QMenu* menu() const { return menu_.get(); }
    /// What the menu shows now.
    [[nodiscard]] const std::vector<MenuEntry>& entries() const { return entries_; }
    /// None while no tray host was found.
    [[nodiscard]] QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    /// The window that stands in for the tray; none while a tray icon exists.
    [[nodiscard]] QWidget* fallbackWindow() const { return fallback_.get(); }
    [[nodiscard]] MenuBarPanel* picker() const { return picker_; }
    [[nodiscard]] MenuBarPanel* transfersPanel() const { return transfersPanel_; }
    [[nodiscard]] QFileDialog* fileDialog() const { return fileDialog_; }
    [[nodiscard]] QMessageBox* question() const { return question_; }
    [[nodiscard]] QWidget* settingsWindow() const { return settings_.get(); }
    /// How the menu's texts are written for the tray Qt chose.
    [[nodiscard]] MenuLabelStyle labelStyle() const { return labelStyle_; }

Q_SIGNALS:
    /// The user chose to quit; the application ends in order. Told on the next turn of the event
    /// loop, so the menu entry that asked is no longer in use when its receiver ends the controller.
    void quitRequested();

protected:
    /// Draws the tray icon again when the application's palette turns light or dark.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestQuit();
    /// Gives `window` the keys of the menu's Quit and Settings entries: the entries' own shortcuts
    /// never fire, as the menu belongs to no window. A popup closes before its key acts, as the menu
    /// does before its entry acts.
    void addMenuKeys(QWidget& window);
    /// Asks whether a tray host is there, unless one was found or an answer is awaited.
    void lookForTray();
    void trayAnswered(bool there);
    /// Whether an XEmbed host is there, as the X server last told.
    [[nodiscard]] bool xembedHostThere();
    void makeTrayIcon();
    void makeFallbackWindow();
    /// Whether `event` is the user closing the window that stands in for the tray; it then quits.
    bool fallbackClosing(QObject* watched, QEvent* event);
    TransfersPanel* makeTransfersPanel(TransfersPanel::Buttons buttons);
    /// Shows `entries` in the menu and keeps it by its icon.
    void showEntries(std::vector<MenuEntry> entries);
    /// Makes `menu`'s actions show `entries`, keeping each action that can show its entry.
    void placeEntries(QMenu& menu, const std::vector<MenuEntry>& entries, MenuRole parentRole);
    /// A new action for `entry`, put before `before` (at the end when none); its text comes later.
    QAction* addEntry(QMenu& menu, const MenuEntry& entry, MenuRole parentRole, QAction* before);
    void holdTransfer(const std::string& id, MenuRole role);
    void confirmCancel(const std::string& id);
    /// Asks whether to start as a new device, and does so on the user's word.
    void confirmNewDevice();
    void ask(QMessageBox* box);
    [[nodiscard]] QRect anchor() const;
    /// What a click on the tray icon does, also when a picker took it first.
    void iconClicked(const QPoint& at, Qt::MouseButton button);
    [[nodiscard]] MenuState currentState() const;
    /// The menu's entries as they are now, each text fitted to the screen's width.
    [[nodiscard]] std::vector<MenuEntry> menuEntries() const;
    /// Moves the open menu back onto its screen where it grew past an edge; one by the tray's corner
    /// (in the right or lower half) keeps the side it had `before` its entries changed.
    void keepMenuOnScreen(const QRect& before);

    Source source_;
    Options options_;
    std::unique_ptr<QMenu> menu_;
    std::vector<MenuEntry> entries_;
    MenuLabelStyle labelStyle_ = MenuLabelStyle::Widget;
    /// The file manager's answer at the last build of the menu.
    bool integrated_ = true;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QWidget> fallback_;
    QTimer* trayPoll_ = nullptr;
    bool askingForTray_ = false;
    /// Made at the first question.
    std::unique_ptr<XEmbedTrayHost> xembedHost_;
    bool xembedHostAsked_ = false;
    QPointer<MenuBarPanel> picker_;
    QPointer<MenuBarPanel> transfersPanel_;
    QPointer<QFileDialog> fileDialog_;
    /// The folder files were last chosen from; empty before the first choice.
    QString lastFolder_;
    QPointer<QMessageBox> question_;
    std::unique_ptr<QWidget> settings_;
};

}  // namespace twn::tray
