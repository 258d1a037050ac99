#include "tray/SettingsView.hpp"

#include "shared/desktop/DefaultDeviceName.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "tray/DeviceSettingsView.hpp"
#include "tray/Footnote.hpp"
#include "tray/KnownDeviceRow.hpp"
#include "tray/SettingsSection.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/texts/AppTexts.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>
#include <QWindow>

#include <variant>

namespace twn::tray {

namespace {

constexpr int SETTINGS_LINK_PADDING = 8;
constexpr int SETTINGS_LINK_SIDE_PADDING = 12;
// How strongly a row under the pointer or held down is tinted with the highlight colour.
constexpr int SETTINGS_LINK_HOVER_ALPHA = 28;
constexpr int SETTINGS_LINK_PRESSED_ALPHA = 56;

QString settingsNamePrompt() {
    const std::string name = shared::desktop::DefaultDeviceName::ofThisMachine();
    // The default name's last resort is a word, not this machine's name: the field says so instead.
    if (name == shared::desktop::DefaultDeviceName::FALLBACK) return SettingsView::fallbackNamePrompt();
    return QString::fromStdString(name);
}

QCheckBox* settingsToggle(const QString& text, const char* name) {
    auto* toggle = new QCheckBox(text);
    toggle->setObjectName(QString::fromLatin1(name));
    return toggle;
}

void settingsShow(QCheckBox& toggle, bool on) {
    if (toggle.isChecked() != on) toggle.setChecked(on);
}

}  // namespace

/// One known device's row in the list, which opens its page when chosen by pointer or keyboard.
class SettingsView::DeviceLink : public QAbstractButton {
public:
    DeviceLink(const shared::trust::TrustedDevice& device, QWidget* parent)
        : QAbstractButton(parent), row_(new KnownDeviceRow(device, this)) {
        setObjectName(QString::fromStdString(shared::desktop::deviceIdHex(device.id)));
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(SETTINGS_LINK_SIDE_PADDING, SETTINGS_LINK_PADDING, SETTINGS_LINK_SIDE_PADDING,
                                   SETTINGS_LINK_PADDING);
        layout->addWidget(row_, 1);
        auto* chevron = new QLabel(QStringLiteral("\u203a"), this);
        chevron->setTextFormat(Qt::PlainText);
        ui::Look::keepSecondary(chevron);
        layout->addWidget(chevron, 0, Qt::AlignVCenter);
        present(device);
    }

    void present(const shared::trust::TrustedDevice& device) {
        row_->setDevice(device);
        setAccessibleName(QString::fromStdString(device.displayName()));
    }
    void setSeparated(bool separated) {
        if (separated_ == separated) return;
        separated_ = separated;
        update();
    }
    [[nodiscard]] KnownDeviceRow* row() const { return row_; }

    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        if (isDown() || underMouse()) {
            QColor tint = palette().color(QPalette::Highlight);
            tint.setAlpha(isDown() ? SETTINGS_LINK_PRESSED_ALPHA : SETTINGS_LINK_HOVER_ALPHA);
            painter.fillRect(rect(), tint);
        }
        if (separated_) {
            painter.setPen(palette().color(QPalette::Midlight));
            painter.drawLine(SETTINGS_LINK_SIDE_PADDING, 0, width() - 1, 0);
        }
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect().adjusted(1, 1, -1, -1);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }

private:
    KnownDeviceRow* row_;
    bool separated_ = false;
};

QString SettingsView::windowTitleText() {
    return QStringLiteral("Tarnwick Settings");
}
QString SettingsView::thisComputerHeader() {
    return QString::fromUtf8(ui::THIS_COMPUTER);
}
QString SettingsView::nameLabel() {
    return QStringLiteral("Name");
}
QString SettingsView::fallbackNamePrompt() {
    return QString::fromUtf8(ui::THIS_COMPUTER);
}
QString SettingsView::fingerprintLabel() {
    return QString::fromUtf8(ui::FINGERPRINT);
}
QString SettingsView::thisComputerNote() {
    return QStringLiteral(
        "Other devices show this name. The fingerprint proves it is this computer: compare it on the other device "
        "before you mark each other as verified.");
}
QString SettingsView::receivingHeader() {
    return QStringLiteral("Receiving");
}
QString SettingsView::receivingText() {
    return QStringLiteral("Receive from other devices");
}
QString SettingsView::knownOnlyText() {
    return QStringLiteral("Known devices only");
}
QString SettingsView::showReceivedText() {
    return QStringLiteral("Show received files in the file manager");
}
QString SettingsView::notifyText() {
    return QStringLiteral("Notifications");
}
QString SettingsView::receivingNote() {
    return QStringLiteral(
        "Received files are saved in Downloads. With \u201cKnown devices only\u201d, a device you never accepted "
        "from is refused without asking you. Notifications tell you what arrived and how sends ended.");
}
QString SettingsView::generalHeader() {
    return QStringLiteral("General");
}
QString SettingsView::openAtLoginText() {
    return QStringLiteral("Open at login");
}
QString SettingsView::fileManagerLabel() {
    return QStringLiteral("File manager");
}
QString SettingsView::onText() {
    return QStringLiteral("On");
}
QString SettingsView::turnOnText() {
    return QStringLiteral("Turn On\u2026");
}
QString SettingsView::fileManagerNote() {
    return QStringLiteral(
        "To send from the file manager, turn this on: its files then offer \u201cSend with Tarnwick\u201d.");
}
QString SettingsView::devicesHeader() {
    return QStringLiteral("Devices you know");
}
QString SettingsView::noDevicesText() {
    return QStringLiteral("A device appears here once you accept something from it or send to it.");
}
QString SettingsView::versionLabel() {
    return QStringLiteral("Version");
}
std::string SettingsView::openAtLoginFailure(const QString& reason) {
    return "Tarnwick: open at login could not be changed: " + reason.toStdString();
}

SettingsView::SettingsView(ui::AppModel& model, FileManagerEntry fileManager, Options options, QWidget* parent)
    : QWidget(parent),
      model_(model),
      fileManager_(std::move(fileManager)),
      autostart_(options.autostartFolder ? *options.autostartFolder : ui::Autostart::defaultFolder()),
      preferences_(options.preferencesPath ? *options.preferencesPath : ui::Preferences::defaultPath()),
      executablePath_(options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                       : options.executablePath),
      log_(options.log != nullptr ? *options.log : ui::systemLog()),
      namePrompt_(options.namePrompt ? *options.namePrompt : settingsNamePrompt()) {
    setWindowTitle(windowTitleText());
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    resize(WIDTH, HEIGHT);
    build();

    QObject::connect(&model_, &ui::AppModel::phaseChanged, this, [this] {
        showSettings();
        refreshDevices();
    });
    QObject::connect(&model_, &ui::AppModel::settingsChanged, this, &SettingsView::showSettings);
    QObject::connect(&model_, &ui::AppModel::trustedChanged, this, &SettingsView::refreshDevices);
    // Back from the system's own settings, or from another window: what the system holds may have
    // changed meanwhile. A hidden window refreshes when it is shown again.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(application, &QGuiApplication::applicationStateChanged, this,
                         [this](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive && isVisible()) refreshSystemState();
                         });
        QObject::connect(application, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
            if (window != nullptr && isVisible()) refreshSystemState();
        });
    }

    showSettings();
    showPreferences();
    refreshDevices();
    loadFromSettings();
}

SettingsView::~SettingsView() = default;

void SettingsView::build() {
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    window->addWidget(pages_);

    auto* scroll = new QScrollArea(pages_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* form = new QWidget;
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(MARGIN, MARGIN, MARGIN, MARGIN);
    sections->setSpacing(SECTION_SPACING);
    sections->addWidget(buildThisComputer(form));
    sections->addWidget(buildReceiving(form));
    sections->addWidget(buildGeneral(form));
    sections->addWidget(buildDevices(form));
    sections->addWidget(buildVersion(form));
    sections->addStretch(1);
    scroll->setWidget(form);
    listPage_ = scroll;
    pages_->addWidget(listPage_);
}

QWidget* SettingsView::buildThisComputer(QWidget* form) {
    thisComputer_ = new SettingsSection(thisComputerHeader(), form);
    name_ = new QLineEdit;
    name_->setObjectName(QString::fromLatin1(NAME_PART));
    name_->setPlaceholderText(namePrompt_);
    // Return and the loss of the focus both end an edit.
    QObject::connect(name_, &QLineEdit::editingFinished, this, &SettingsView::saveName);
    thisComputer_->addLabelledRow(nameLabel(), name_);
    fingerprint_ = new QLabel;
    fingerprint_->setObjectName(QString::fromLatin1(FINGERPRINT_PART));
    fingerprint_->setTextFormat(Qt::PlainText);
    fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fingerprint_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fingerprint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fingerprintRow_ = thisComputer_->addLabelledRow(fingerprintLabel(), fingerprint_);
    thisComputer_->setFootnote(thisComputerNote());
    return thisComputer_;
}

QWidget* SettingsView::buildReceiving(QWidget* form) {
    auto* section = new SettingsSection(receivingHeader(), form);
    receiving_ = settingsToggle(receivingText(), RECEIVING_PART);
    knownOnly_ = settingsToggle(knownOnlyText(), KNOWN_ONLY_PART);
    showReceived_ = settingsToggle(showReceivedText(), SHOW_RECEIVED_PART);
    notify_ = settingsToggle(notifyText(), NOTIFY_PART);
    for (QCheckBox* toggle : {receiving_, knownOnly_, showReceived_, notify_}) section->addRow(toggle);
    section->setFootnote(receivingNote());

    // The two settings of the core show what it last published: until it publishes a change, and
    // for good when the change is not made, the toggle shows the stored value.
    QObject::connect(receiving_, &QCheckBox::clicked, this, [this](bool on) {
        model_.updateSettings([on](const shared::settings::Settings& current) {
            auto next = current;
            next.receiving = on;
            return next;
        });
        showSettings();
    });
    QObject::connect(knownOnly_, &QCheckBox::clicked, this, [this](bool on) {
        model_.updateSettings([on](const shared::settings::Settings& current) {
            auto next = current;
            next.knownDevicesOnly = on;
            return next;
        });
        showSettings();
    });
    // The two preferences are written at once; a failed write shows the choice that stands.
    QObject::connect(showReceived_, &QCheckBox::clicked, this, [this](bool on) {
        (void)preferences_.setShowReceivedInFileManager(on);
        showPreferences();
    });
    QObject::connect(notify_, &QCheckBox::clicked, this, [this](bool on) {
        (void)preferences_.setNotifyAboutTransfers(on);
        showPreferences();
    });
    return section;
}

QWidget* SettingsView::buildGeneral(QWidget* form) {
    general_ = new SettingsSection(generalHeader(), form);
    general_->setObjectName(QString::fromLatin1(GENERAL_PART));
    openAtLogin_ = settingsToggle(openAtLoginText(), OPEN_AT_LOGIN_PART);
    QObject::connect(openAtLogin_, &QCheckBox::clicked, this, &SettingsView::setOpensAtLogin);
    general_->addRow(openAtLogin_);

    auto* state = new QWidget;
    auto* stateLayout = new QHBoxLayout(state);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    stateLayout->addStretch(1);
    fileManagerOn_ = new QLabel(onText(), state);
    fileManagerOn_->setObjectName(QString::fromLatin1(FILE_MANAGER_ON_PART));
    fileManagerOn_->setTextFormat(Qt::PlainText);
    ui::Look::keepSecondary(fileManagerOn_);
    stateLayout->addWidget(fileManagerOn_);
    fileManagerTurnOn_ = new QPushButton(turnOnText(), state);
    fileManagerTurnOn_->setObjectName(QString::fromLatin1(FILE_MANAGER_TURN_ON_PART));
    fileManagerTurnOn_->setAutoDefault(false);
    QObject::connect(fileManagerTurnOn_, &QPushButton::clicked, this, [this] {
        if (fileManager_.turnOn) fileManager_.turnOn();
        refreshSystemState();
    });
    stateLayout->addWidget(fileManagerTurnOn_);
    general_->addLabelledRow(fileManagerLabel(), state);
    return general_;
}

QWidget* SettingsView::buildDevices(QWidget* form) {
    auto* section = new SettingsSection(devicesHeader(), form);
    devicesBox_ = new QWidget;
    devicesLayout_ = new QVBoxLayout(devicesBox_);
    devicesLayout_->setContentsMargins(0, 0, 0, 0);
    devicesLayout_->setSpacing(0);
    noDevices_ = new Footnote(noDevicesText(), devicesBox_);
    noDevices_->setObjectName(QString::fromLatin1(NO_DEVICES_PART));
    // Body text in the secondary colour, inside the box where the rows would be.
    noDevices_->setFont(font());
    noDevices_->setContentsMargins(SettingsSection::ROW_SIDE_PADDING, SettingsSection::ROW_PADDING,
                                   SettingsSection::ROW_SIDE_PADDING, SettingsSection::ROW_PADDING);
    devicesLayout_->addWidget(noDevices_);
    // The rows stand after the note that there are none.
    links_.emplace(
        *devicesLayout_, 1,
        DeviceLinks::Ways{
            .idOf = [](const shared::trust::TrustedDevice& device) { return shared::desktop::deviceIdHex(device.id); },
            .make =
                [this](const shared::trust::TrustedDevice& device) {
                    auto* link = new DeviceLink(device, devicesBox_);
                    QObject::connect(link, &QAbstractButton::clicked, this,
                                     [this, idHex = shared::desktop::deviceIdHex(device.id)] { openDevice(idHex); });
                    return link;
                },
            .present =
                [](DeviceLink& link, const shared::trust::TrustedDevice& device, std::size_t index) {
                    link.present(device);
                    link.setSeparated(index > 0);
                },
        });
    QWidget* row = section->addRow(devicesBox_);
    // The rows reach the box's edges, so a row under the pointer is tinted whole.
    row->layout()->setContentsMargins(0, 0, 0, 0);
    return section;
}

QWidget* SettingsView::buildVersion(QWidget* form) {
    auto* section = new SettingsSection({}, form);
    version_ = new QLabel;
    version_->setObjectName(QString::fromLatin1(VERSION_PART));
    version_->setTextFormat(Qt::PlainText);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui::Look::keepSecondary(version_);
    version_->setText(QString::fromStdString(model_.setup().version));
    section->addLabelledRow(versionLabel(), version_);
    return section;
}

void SettingsView::showSettings() {
    const auto* ready = std::get_if<ui::phase::Ready>(&model_.phase());
    if (ready != nullptr) {
        fingerprint_->setText(QString::fromStdString(shared::desktop::deviceFingerprint(ready->engine.deviceId())));
    }
    thisComputer_->setRowVisible(fingerprintRow_, ready != nullptr);

    const std::optional<shared::settings::Settings>& settings = model_.settings();
    settingsShow(*receiving_, settings && settings->receiving);
    settingsShow(*knownOnly_, settings && settings->knownDevicesOnly);

    // A field that only missed the settings (shown before they arrived, or changed meanwhile)
    // follows them; one the user is typing in is left alone.
    const QString stored = settings ? QString::fromStdString(settings->deviceName.value_or(std::string())) : QString();
    if (!name_->hasFocus() && name_->text() == loadedName_ && stored != loadedName_) setName(stored);
}

void SettingsView::showPreferences() {
    settingsShow(*showReceived_, preferences_.showReceivedInFileManager());
    settingsShow(*notify_, preferences_.notifyAboutTransfers());
}

void SettingsView::showSystemState() {
    settingsShow(*openAtLogin_, opensAtLogin_);
    fileManagerOn_->setVisible(inFileManager_);
    fileManagerTurnOn_->setVisible(!inFileManager_);
    general_->setFootnote(inFileManager_ ? QString() : fileManagerNote());
}

void SettingsView::setName(const QString& name) {
    loadedName_ = name;
    name_->setText(name);
}

void SettingsView::saveName() {
    const QString trimmed = name_->text().trimmed();
    const std::optional<shared::settings::Settings>& settings = model_.settings();
    const QString current = settings ? QString::fromStdString(settings->deviceName.value_or(std::string())) : QString();
    if (trimmed == current) return;
    std::optional<std::string> deviceName;
    if (!trimmed.isEmpty()) deviceName = trimmed.toStdString();
    model_.updateSettings([deviceName](const shared::settings::Settings& stored) {
        auto next = stored;
        next.deviceName = deviceName;
        return next;
    });
}

void SettingsView::setOpensAtLogin(bool on) {
    const ui::Autostart::Change change = on ? autostart_.enable(executablePath_) : autostart_.disable();
    if (!change.made) log_.write(openAtLoginFailure(change.failure));
    opensAtLogin_ = autostart_.isEnabled();
    showSystemState();
}

void SettingsView::loadFromSettings() {
    const std::optional<shared::settings::Settings>& settings = model_.settings();
    setName(settings ? QString::fromStdString(settings->deviceName.value_or(std::string())) : QString());
    refreshSystemState();
}

void SettingsView::refreshSystemState() {
    opensAtLogin_ = autostart_.isEnabled();
    inFileManager_ = fileManager_.isOn && fileManager_.isOn();
    showPreferences();
    showSystemState();
}

void SettingsView::refreshDevices() {
    links_->show(model_.trusted());
    noDevices_->setVisible(links_->empty());
}

std::vector<std::pair<std::string, KnownDeviceRow*>> SettingsView::deviceRows() const {
    std::vector<std::pair<std::string, KnownDeviceRow*>> rows;
    for (const auto& [id, link] : links_->rows()) rows.emplace_back(id, link->row());
    return rows;
}

QAbstractButton* SettingsView::deviceLink(const std::string& idHex) const {
    return links_->find(idHex);
}

void SettingsView::openDevice(const std::string& idHex) {
    closeDevice();
    devicePage_ = new DeviceSettingsView(model_, idHex, pages_);
    QObject::connect(devicePage_, &DeviceSettingsView::dismissed, this, &SettingsView::closeDevice);
    pages_->addWidget(devicePage_);
    pages_->setCurrentWidget(devicePage_);
}

void SettingsView::closeDevice() {
    if (devicePage_ == nullptr) return;
    DeviceSettingsView* leaving = devicePage_;
    devicePage_ = nullptr;
    // Showing the list hides the page, which stores a nickname typed and not yet saved.
    pages_->setCurrentWidget(listPage_);
    pages_->removeWidget(leaving);
    // Later, not now: the close may come from a button of the page itself.
    leaving->deleteLater();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) loadFromSettings();
}

}  // namespace twn::tray
