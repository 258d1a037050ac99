#pragma once
// The settings window: this computer's name and fingerprint, the receiving options, the desktop
// preferences, opening at login, the file manager's "Send with Tarnwick" entry, the known devices,
// each of which opens its own page in the same window, and the version. Made once by the tray and
// shown again on every later request: closing only hides it. It reads the model and the desktop's
// own choices, changes them only through them, and says under the section of a change that failed
// what failed and why.

#include "shared/trust/TrustedDevice.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/ChangeFailure.hpp"
#include "ui/widgets/KeyedRows.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace twn::ui {
class AppModel;
class SystemLog;
}  // namespace twn::ui

namespace twn::tray {

class DesktopChoices;
class DeviceSettingsView;
class KnownDeviceRow;
class SettingsSection;

/// What the tests replace; the program takes the defaults.
struct SettingsViewOptions {
    /// The system log when none.
    ui::SystemLog* log = nullptr;
    /// The name shown in the empty name field; this machine's default name when none.
    std::optional<QString> namePrompt;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    using Options = SettingsViewOptions;

    static constexpr int WIDTH = 480;
    static constexpr int HEIGHT = 640;
    static constexpr int MIN_WIDTH = 460;
    static constexpr int MIN_HEIGHT = 520;
    static constexpr int MARGIN = ui::Look::PAGE_MARGIN;
    static constexpr int SECTION_SPACING = ui::Look::SECTION_SPACING;

    /// Object names of the parts, for the tests.
    static constexpr const char* NAME_PART = "name";
    static constexpr const char* FINGERPRINT_PART = "fingerprint";
    static constexpr const char* RECEIVING_PART = "receiving";
    static constexpr const char* KNOWN_ONLY_PART = "knownDevicesOnly";
    static constexpr const char* SHOW_RECEIVED_PART = "showReceivedInFileManager";
    static constexpr const char* NOTIFY_PART = "notifyAboutTransfers";
    static constexpr const char* OPEN_AT_LOGIN_PART = "openAtLogin";
    static constexpr const char* FILE_MANAGER_ON_PART = "fileManagerOn";
    static constexpr const char* FILE_MANAGER_TURN_ON_PART = "fileManagerTurnOn";
    static constexpr const char* THIS_COMPUTER_PART = "thisComputer";
    static constexpr const char* RECEIVING_SECTION_PART = "receivingSection";
    static constexpr const char* GENERAL_PART = "general";
    static constexpr const char* DEVICES_PART = "devices";
    static constexpr const char* NO_DEVICES_PART = "noDevices";
    static constexpr const char* VERSION_PART = "version";

    [[nodiscard]] static QString windowTitleText();
    [[nodiscard]] static QString thisComputerHeader();
    [[nodiscard]] static QString nameLabel();
    /// The name prompt when the machine gives none.
    [[nodiscard]] static QString fallbackNamePrompt();
    [[nodiscard]] static QString fingerprintLabel();
    [[nodiscard]] static QString thisComputerNote();
    [[nodiscard]] static QString receivingHeader();
    [[nodiscard]] static QString receivingText();
    [[nodiscard]] static QString knownOnlyText();
    [[nodiscard]] static QString showReceivedText();
    [[nodiscard]] static QString notifyText();
    [[nodiscard]] static QString receivingNote();
    [[nodiscard]] static QString generalHeader();
    [[nodiscard]] static QString openAtLoginText();
    [[nodiscard]] static QString fileManagerLabel();
    [[nodiscard]] static QString onText();
    [[nodiscard]] static QString turnOnText();
    [[nodiscard]] static QString fileManagerNote();
    [[nodiscard]] static QString devicesHeader();
    [[nodiscard]] static QString noDevicesText();
    [[nodiscard]] static QString versionLabel();
    /// What the window says while the core does not run, after the menu's line of what holds it.
    [[nodiscard]] static QString notRunningText(const std::string& reason);
    /// The log line of a failed change of opening at login, with the reason.
    [[nodiscard]] static std::string openAtLoginFailure(const QString& reason);
    /// The line of a device that could not be forgotten.
    [[nodiscard]] static QString forgetFailure(const QString& displayName, const ui::ChangeFailure& failure);

    /// The model and the choices outlive the view.
    SettingsView(ui::AppModel& model, DesktopChoices& choices, Options options = {}, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    /// Stores the typed name, trimmed, unless it is the stored one; an empty one gives this
    /// computer back its default name.
    void saveName();
    /// Writes or removes the autostart entry; a failure is logged and said, and the toggle then
    /// shows the entry's real state.
    void setOpensAtLogin(bool on);
    /// Asks, as the menu does, whether to add the file manager's entries, and adds them on a yes.
    void askToAddToFileManager();
    /// The question of askToAddToFileManager while it is open.
    [[nodiscard]] QMessageBox* fileManagerQuestion() const { return fileManagerQuestion_; }
    /// Fills the name field from the settings.
    void loadFromSettings();

    /// Shows the page of the known device with this id (32 hex characters) in place of the list.
    void openDevice(const std::string& idHex);
    /// Closes the device page, if one is open, and shows the list again.
    void closeDevice();
    /// The device page on show; null while the list shows.
    [[nodiscard]] DeviceSettingsView* devicePage() const { return devicePage_; }
    /// The rows of the known devices in the order shown, keyed by the device's id in hex.
    [[nodiscard]] std::vector<std::pair<std::string, KnownDeviceRow*>> deviceRows() const;
    /// The button that opens the device's page; null when it is not listed.
    [[nodiscard]] QAbstractButton* deviceLink(const std::string& idHex) const;

    [[nodiscard]] bool opensAtLogin() const;
    [[nodiscard]] bool inFileManager() const;

    [[nodiscard]] QSize sizeHint() const override { return {WIDTH, HEIGHT}; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class DeviceLink;

    void build();
    QWidget* buildThisComputer(QWidget* form);
    QWidget* buildReceiving(QWidget* form);
    QWidget* buildGeneral(QWidget* form);
    QWidget* buildDevices(QWidget* form);
    QWidget* buildVersion(QWidget* form);
    /// Shows the phase and the settings as the model last published them.
    void showSettings();
    void showPreferences();
    void showSystemState();
    /// A change's answer that says in `section` whether the change of `what` failed, and then shows
    /// what stands.
    [[nodiscard]] std::function<void(const QString&)> reportIn(SettingsSection* section, QString what);
    /// The same for a change of the core's settings.
    [[nodiscard]] std::function<void(const ui::ChangeFailure&)> reportCoreIn(SettingsSection* section, QString what);
    void refreshDevices();
    void setName(const QString& name);
    void addToFileManager();

    ui::AppModel& model_;
    DesktopChoices& choices_;
    ui::SystemLog& log_;
    QString namePrompt_;

    /// The name as last loaded into the field, to tell a field the user typed in from one that
    /// only missed a later change of the settings.
    QString loadedName_;

    QStackedWidget* pages_ = nullptr;
    QWidget* listPage_ = nullptr;
    DeviceSettingsView* devicePage_ = nullptr;
    SettingsSection* thisComputer_ = nullptr;
    QLineEdit* name_ = nullptr;
    QWidget* fingerprintRow_ = nullptr;
    QLabel* fingerprint_ = nullptr;
    SettingsSection* receivingSection_ = nullptr;
    QCheckBox* receiving_ = nullptr;
    QCheckBox* knownOnly_ = nullptr;
    QCheckBox* showReceived_ = nullptr;
    QCheckBox* notify_ = nullptr;
    SettingsSection* general_ = nullptr;
    QCheckBox* openAtLogin_ = nullptr;
    QLabel* fileManagerOn_ = nullptr;
    QPushButton* fileManagerTurnOn_ = nullptr;
    QPointer<QMessageBox> fileManagerQuestion_;
    SettingsSection* devices_ = nullptr;
    QLabel* noDevices_ = nullptr;
    QWidget* devicesBox_ = nullptr;
    QVBoxLayout* devicesLayout_ = nullptr;
    using DeviceLinks = ui::KeyedRows<shared::trust::TrustedDevice, DeviceLink>;
    std::optional<DeviceLinks> links_;
    QLabel* version_ = nullptr;
};

}  // namespace twn::tray
