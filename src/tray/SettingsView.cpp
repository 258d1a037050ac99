/*
 * The settings window: one scrolled page of sections for this computer, receiving, general
 * choices, known devices and the version, plus one device page at a time stacked over it. Values
 * come from two sources: the core's settings and trusted devices through AppModel, and the desktop
 * choices through DesktopChoices. Each source's change signal re-runs the matching show method, so
 * the widgets always show what stands rather than what was clicked. Clicks hand a change to its
 * owner with a report callback that clears the section's failure line when the change starts and
 * sets it if the change fails. Until the model's phase is Ready, the core's rows are greyed under
 * a notice.
 */
#include "tray/SettingsView.hpp"

#include "shared/desktop/DefaultDeviceName.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "tray/DesktopChoices.hpp"
#include "tray/DeviceSettingsView.hpp"
#include "tray/Footnote.hpp"
#include "tray/KnownDeviceRow.hpp"
#include "tray/MenuBarController.hpp"
#include "tray/MenuModel.hpp"
#include "tray/SettingsSection.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/model/NotReadyOfModel.hpp"
#include "ui/model/QtPosting.hpp"
#include "ui/texts/AppTexts.hpp"
#include "ui/texts/NotReadyTexts.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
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

#include <initializer_list>
#include <variant>

namespace twn::tray {

namespace {

// Padding around a device row's content, shared with the separator line, which starts at the side
// padding.
constexpr int SETTINGS_LINK_PADDING = 8;
constexpr int SETTINGS_LINK_SIDE_PADDING = 12;
// How strongly a row under the pointer or held down is tinted with the highlight colour.
constexpr int SETTINGS_LINK_HOVER_ALPHA = 28;
// The tint is stronger while the row is held down than while it is only under the pointer.
constexpr int SETTINGS_LINK_PRESSED_ALPHA = 56;

// Runs off the Qt thread, as the default name may be read from a file; its result becomes the name
// field's placeholder.
QString settingsNamePrompt() {
    // The name other devices would see while no name is stored.
    const std::string name = shared::desktop::DefaultDeviceName::ofThisMachine();
    // The default name's last resort is a word, not this machine's name: the field says so instead.
    if (name == shared::desktop::DefaultDeviceName::FALLBACK) return SettingsView::fallbackNamePrompt();
    return QString::fromStdString(name);
}

// The box is made without a parent; the section row it is added to takes it over.
QCheckBox* settingsToggle(const QString& text, const char* name) {
    auto* toggle = new QCheckBox(text);
    toggle->setObjectName(QString::fromLatin1(name));
    return toggle;
}

// The check state changes only when it differs. setChecked never emits clicked, so the store
// handlers, which listen to clicked, never fire from here.
void settingsShow(QCheckBox& toggle, bool on) {
    if (toggle.isChecked() != on) toggle.setChecked(on);
}

}  // namespace

/// One known device's row in the list, which opens its page when chosen by pointer or keyboard.
class SettingsView::DeviceLink : public QAbstractButton {
public:
    // The object name is the device's id in hex, the same key DeviceLinks uses through idOf.
    DeviceLink(const shared::trust::TrustedDevice& device, QWidget* parent)
        : QAbstractButton(parent), row_(new KnownDeviceRow(device, this)) {
        setObjectName(QString::fromStdString(shared::desktop::deviceIdHex(device.id)));
        setFocusPolicy(Qt::StrongFocus);
        // Without WA_Hover, underMouse would not trigger a repaint as the pointer enters and
        // leaves, and the hover tint would lag.
        setAttribute(Qt::WA_Hover);
        // Fixed height: the row keeps the height its layout asks for and never stretches in the
        // box.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(SETTINGS_LINK_SIDE_PADDING, SETTINGS_LINK_PADDING, SETTINGS_LINK_SIDE_PADDING,
                                   SETTINGS_LINK_PADDING);
        layout->addWidget(row_, 1);
        // A secondary-coloured chevron at the trailing edge marks the row as opening a page.
        auto* chevron = new QLabel(QStringLiteral("\u203a"), this);
        chevron->setTextFormat(Qt::PlainText);
        ui::Look::keepSecondary(chevron);
        layout->addWidget(chevron, 0, Qt::AlignVCenter);
        // The accessible name is set here on creation, and again in each later present call.
        present(device);
    }

    // Called for each refresh of the list, so a renamed or re-verified device updates in place.
    void present(const shared::trust::TrustedDevice& device) {
        row_->setDevice(device);
        setAccessibleName(QString::fromStdString(device.displayName()));
    }
    // Only a change repaints; DeviceLinks calls this on every present.
    void setSeparated(bool separated) {
        if (separated_ == separated) return;
        separated_ = separated;
        update();
    }
    [[nodiscard]] KnownDeviceRow* row() const { return row_; }

    // Both hints come straight from the layout: the row is as big as the device row, the chevron
    // and the paddings.
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // Drawn in order: tint, then separator, then focus frame, so the frame stays visible over a
    // tinted row.
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        if (isDown() || underMouse()) {
            QColor tint = palette().color(QPalette::Highlight);
            tint.setAlpha(isDown() ? SETTINGS_LINK_PRESSED_ALPHA : SETTINGS_LINK_HOVER_ALPHA);
            painter.fillRect(rect(), tint);
        }
        if (separated_) {
            painter.setPen(palette().color(QPalette::Midlight));
            // The separator starts at the side padding and runs to the right edge, leaving the
            // leading gap open.
            painter.drawLine(SETTINGS_LINK_SIDE_PADDING, 0, width() - 1, 0);
        }
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            // The focus frame is inset by one pixel so it is not clipped at the widget's edge.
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
// Example: a reason "Tarnwick is starting." gives that sentence followed by the note that greyed
// settings change once it runs.
QString SettingsView::notRunningText(const std::string& reason) {
    return QString::fromStdString(reason) + QStringLiteral(" The greyed settings can be changed once Tarnwick runs.");
}
std::string SettingsView::openAtLoginFailure(const QString& reason) {
    return "Tarnwick: open at login could not be changed: " + reason.toStdString();
}
QString SettingsView::forgetFailure(const QString& displayName, const ui::ChangeFailure& failure) {
    return SettingsSection::changeFailure(displayName, failure, QStringLiteral("forgotten"));
}

// Without options.log the system log is used. The prompt is empty until it is read unless the
// options give one.
SettingsView::SettingsView(ui::AppModel& model, DesktopChoices& choices, Options options, QWidget* parent)
    : QWidget(parent),
      model_(model),
      choices_(choices),
      log_(options.log != nullptr ? *options.log : ui::systemLog()),
      namePrompt_(options.namePrompt.value_or(QString())) {
    setWindowTitle(windowTitleText());
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    resize(WIDTH, HEIGHT);
    // Every widget exists before the connections below, so none of the show methods meets a null
    // pointer.
    build();
    // A given prompt skips the read of the disk entirely, so the placeholder is known at once.
    if (!options.namePrompt) {
        // machine-info is a file on the disk: read off the Qt thread, and shown once it is in.
        ui::runOffQt(this, &settingsNamePrompt, [](SettingsView& view, const QString& prompt) {
            view.namePrompt_ = prompt;
            view.name_->setPlaceholderText(prompt);
        });
    }

    // A phase change touches both halves: whether core rows are enabled, and whether device links
    // can open.
    QObject::connect(&model_, &ui::AppModel::phaseChanged, this, [this] {
        showSettings();
        refreshDevices();
    });
    QObject::connect(&model_, &ui::AppModel::settingsChanged, this, &SettingsView::showSettings);
    QObject::connect(&model_, &ui::AppModel::trustedChanged, this, &SettingsView::refreshDevices);
    // The choices follow their files, whoever changes them: the window shows them as they stand.
    QObject::connect(&choices_, &DesktopChoices::changed, this, [this] {
        showPreferences();
        showSystemState();
    });

    // The first fill, before any signal arrives; loadFromSettings also records the loaded name
    // that showSettings compares against.
    showSettings();
    showPreferences();
    showSystemState();
    refreshDevices();
    loadFromSettings();
}

SettingsView::~SettingsView() = default;

void SettingsView::build() {
    // The window holds only the stack: the list page is its first page, and a device page is added
    // over it and removed again.
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    window->addWidget(pages_);

    auto* scroll = new QScrollArea(pages_);
    scroll->setFrameShape(QFrame::NoFrame);
    // No horizontal scrolling and a resizable widget: the form always takes the viewport's width,
    // so long lines wrap instead of widening it.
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
    // The stretch keeps the sections at the top when the window is taller than they are.
    sections->addStretch(1);
    scroll->setWidget(form);
    listPage_ = scroll;
    pages_->addWidget(listPage_);
}

QWidget* SettingsView::buildThisComputer(QWidget* form) {
    thisComputer_ = new SettingsSection(thisComputerHeader(), form);
    thisComputer_->setObjectName(QString::fromLatin1(THIS_COMPUTER_PART));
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
    // The fingerprint row is kept so showSettings can hide it while the core is not running.
    fingerprintRow_ = thisComputer_->addLabelledRow(fingerprintLabel(), fingerprint_);
    thisComputer_->setFootnote(thisComputerNote());
    return thisComputer_;
}

QWidget* SettingsView::buildReceiving(QWidget* form) {
    auto* section = new SettingsSection(receivingHeader(), form);
    section->setObjectName(QString::fromLatin1(RECEIVING_SECTION_PART));
    receivingSection_ = section;
    receiving_ = settingsToggle(receivingText(), RECEIVING_PART);
    knownOnly_ = settingsToggle(knownOnlyText(), KNOWN_ONLY_PART);
    showReceived_ = settingsToggle(showReceivedText(), SHOW_RECEIVED_PART);
    notify_ = settingsToggle(notifyText(), NOTIFY_PART);
    // Rows in this order, each separated from the one before by a thin line.
    for (QCheckBox* toggle : {receiving_, knownOnly_, showReceived_, notify_}) section->addRow(toggle);
    section->setFootnote(receivingNote());

    // The two settings of the core show what it last published: until it publishes a change, and
    // for good when the change is not made, the toggle shows the stored value.
    const auto storeSetting = [this](QCheckBox* toggle, bool shared::settings::Settings::*setting, QString what) {
        // clicked, not toggled: only the user's action stores a change, never the show methods
        // setting the box.
        QObject::connect(toggle, &QCheckBox::clicked, this, [this, setting, what](bool on) {
            model_.updateSettings(
                [on, setting](const shared::settings::Settings& current) {
                    auto next = current;
                    // Only the one member pointed to changes; every other setting passes through
                    // as the core holds it.
                    next.*setting = on;
                    return next;
                },
                reportCoreIn(receivingSection_, what));
            // This call is what puts the toggle back to the stored value at once, until the core
            // publishes the change.
            showSettings();
        });
    };
    storeSetting(receiving_, &shared::settings::Settings::receiving, receivingText());
    storeSetting(knownOnly_, &shared::settings::Settings::knownDevicesOnly, knownOnlyText());
    // The two preferences show the choice as clicked until it is written, and the choice that
    // stands when it is not.
    QObject::connect(showReceived_, &QCheckBox::clicked, this, [this](bool on) {
        // The same report handler puts the box back if the write fails, through showPreferences.
        choices_.setShowReceivedInFileManager(on, reportIn(receivingSection_, showReceivedText()));
    });
    QObject::connect(notify_, &QCheckBox::clicked, this, [this](bool on) {
        choices_.setNotifyAboutTransfers(on, reportIn(receivingSection_, notifyText()));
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
    // Not auto-default, so Return in the name field does not press this button.
    fileManagerTurnOn_->setAutoDefault(false);
    QObject::connect(fileManagerTurnOn_, &QPushButton::clicked, this, &SettingsView::askToAddToFileManager);
    stateLayout->addWidget(fileManagerTurnOn_);
    // The row shows either the word On or the Turn On button, never both: showSystemState switches
    // them.
    general_->addLabelledRow(fileManagerLabel(), state);
    return general_;
}

QWidget* SettingsView::buildDevices(QWidget* form) {
    auto* section = new SettingsSection(devicesHeader(), form);
    section->setObjectName(QString::fromLatin1(DEVICES_PART));
    devices_ = section;
    // All device rows live in one section row, so the section's own separators do not apply to
    // them; DeviceLink draws its own.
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
                    // A line above every row but the first.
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
    // The version is read once here and never refreshed.
    version_->setText(QString::fromStdString(model_.setup().version));
    section->addLabelledRow(versionLabel(), version_);
    return section;
}

void SettingsView::showSettings() {
    // Non-null only while the phase is Ready; every enabled state below follows from it.
    const auto* ready = std::get_if<ui::phase::Ready>(&model_.phase());
    if (ready != nullptr) {
        fingerprint_->setText(QString::fromStdString(shared::desktop::deviceFingerprint(ready->engine.deviceId())));
    }
    // Hiding through the section also hides the separator line above the row.
    thisComputer_->setRowVisible(fingerprintRow_, ready != nullptr);
    // Until the core runs, what it will start with shows, greyed where only it can make a change,
    // under the menu's own word for what holds it.
    QString notRunning;
    if (ready == nullptr) {
        // The first line the not-ready texts give is used; with no state or no lines the general
        // starting word stands in.
        const std::optional<ui::NotReadyState> notReady = ui::notReadyOf(model_);
        const std::vector<std::string> lines =
            notReady ? ui::NotReadyTexts::lines(*notReady, ui::NotReadyTexts::Beside::NoTryAgain)
                     : std::vector<std::string>{};
        notRunning = notRunningText(lines.empty() ? std::string(ui::NotReadyTexts::STARTING) : lines.front());
    }
    // An empty text, as while Ready, takes the notice away.
    thisComputer_->setNotice(notRunning);
    // Only the core's own rows are greyed; the desktop choices and open at login stay live, since
    // they do not need the core.
    for (QWidget* part : std::initializer_list<QWidget*>{name_, receiving_, knownOnly_}) {
        part->setEnabled(ready != nullptr);
    }

    const std::optional<shared::settings::Settings>& settings = model_.settings();
    // With no settings yet both toggles show off.
    settingsShow(*receiving_, settings && settings->receiving);
    settingsShow(*knownOnly_, settings && settings->knownDevicesOnly);

    // A field that only missed the settings (shown before they arrived, or changed meanwhile)
    // follows them; one the user is typing in is left alone.
    const QString stored = settings ? QString::fromStdString(settings->deviceName.value_or(std::string())) : QString();
    // Example: loaded "Desk", the field still says "Desk" and unfocused, and the core now stores
    // "Laptop": the field becomes "Laptop". Had the user typed "Desk2", it would stay.
    if (!name_->hasFocus() && name_->text() == loadedName_ && stored != loadedName_) setName(stored);
}

void SettingsView::showPreferences() {
    settingsShow(*showReceived_, choices_.showReceivedInFileManager());
    settingsShow(*notify_, choices_.notifyAboutTransfers());
}

void SettingsView::showSystemState() {
    const bool inFileManager = choices_.inFileManager();
    settingsShow(*openAtLogin_, choices_.opensAtLogin());
    fileManagerOn_->setVisible(inFileManager);
    fileManagerTurnOn_->setVisible(!inFileManager);
    // The footnote about sending from the file manager shows only while it is not yet on.
    general_->setFootnote(inFileManager ? QString() : fileManagerNote());
}

bool SettingsView::opensAtLogin() const {
    return choices_.opensAtLogin();
}

bool SettingsView::inFileManager() const {
    return choices_.inFileManager();
}

std::function<void(const QString&)> SettingsView::reportIn(SettingsSection* section, QString what) {
    // What failed before is not said again while the next change is made.
    section->setProblem({});
    return ui::whileAlive(this, [section, what = std::move(what)](SettingsView& view, const QString& failure) {
        // An empty failure means the change stood, and clears the line; otherwise a full sentence
        // is built from the row's text and the reason.
        section->setProblem(failure.isEmpty() ? QString() : SettingsSection::changeFailure(what, failure));
        // A change not made leaves the values as they were, and so no change to follow: the toggle
        // clicked is put back here.
        view.showPreferences();
        view.showSystemState();
    });
}

std::function<void(const ui::ChangeFailure&)> SettingsView::reportCoreIn(SettingsSection* section, QString what) {
    // This callback sets the line from any failure it is given, without an empty check, and
    // re-shows the settings so the toggle goes back to what is stored.
    section->setProblem({});
    return ui::whileAlive(this,
                          [section, what = std::move(what)](SettingsView& view, const ui::ChangeFailure& failure) {
                              section->setProblem(SettingsSection::changeFailure(what, failure));
                              view.showSettings();
                          });
}

void SettingsView::askToAddToFileManager() {
    // The menu's entry asks the same: the user is told what is written before it is.
    if (fileManagerQuestion_) fileManagerQuestion_->close();
    const auto [box, add] = FileManagerIntegration::makeQuestion(window());
    fileManagerQuestion_ = box;
    // Deleted when closed, so nothing else frees the box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, add = add](QAbstractButton* clicked) {
        // Any other button only closes the box; nothing is written.
        if (clicked == add) addToFileManager();
    });
    box->open();
}

void SettingsView::addToFileManager() {
    // One write at a time: the button comes back with the answer.
    fileManagerTurnOn_->setEnabled(false);
    general_->setProblem({});
    choices_.addToFileManager(ui::whileAlive(this, [](SettingsView& view, const QString& failure) {
        view.fileManagerTurnOn_->setEnabled(true);
        view.general_->setProblem(
            failure.isEmpty() ? QString() : QString::fromLatin1(FileManagerIntegration::ADD_FAILED) + u' ' + failure);
        view.showSystemState();
    }));
}

void SettingsView::setName(const QString& name) {
    // Recorded so showSettings can tell a field the user changed from one that shows what was
    // loaded.
    loadedName_ = name;
    name_->setText(name);
}

void SettingsView::saveName() {
    // Example: "  Desk  " becomes "Desk"; if the core already stores "Desk", nothing is sent.
    const QString trimmed = name_->text().trimmed();
    const std::optional<shared::settings::Settings>& settings = model_.settings();
    const QString current = settings ? QString::fromStdString(settings->deviceName.value_or(std::string())) : QString();
    if (trimmed == current) return;
    std::optional<std::string> deviceName;
    // An empty field stores no name, so the default name applies again.
    if (!trimmed.isEmpty()) deviceName = trimmed.toStdString();
    model_.updateSettings(
        [deviceName](const shared::settings::Settings& stored) {
            auto next = stored;
            next.deviceName = deviceName;
            return next;
        },
        reportCoreIn(thisComputer_, nameLabel()));
}

void SettingsView::setOpensAtLogin(bool on) {
    // Made first so the section's old failure is cleared before the write starts.
    std::function<void(const QString&)> report = reportIn(general_, openAtLoginText());
    choices_.setOpensAtLogin(on, ui::whileAlive(this, [report](SettingsView& view, const QString& failure) {
                                 // A failure is written to the log as well as shown in the
                                 // section.
                                 if (!failure.isEmpty()) view.log_.write(openAtLoginFailure(failure));
                                 report(failure);
                             }));
}

void SettingsView::loadFromSettings() {
    const std::optional<shared::settings::Settings>& settings = model_.settings();
    setName(settings ? QString::fromStdString(settings->deviceName.value_or(std::string())) : QString());
}

void SettingsView::refreshDevices() {
    links_->show(model_.trusted());
    // The note that there are none shows exactly while the list is empty.
    noDevices_->setVisible(links_->empty());
    // A device's page changes it in the core.
    const bool running = model_.engine() != nullptr;
    for (const auto& [id, link] : links_->rows()) link->setEnabled(running);
}

std::vector<std::pair<std::string, KnownDeviceRow*>> SettingsView::deviceRows() const {
    std::vector<std::pair<std::string, KnownDeviceRow*>> rows;
    // Pairs each id with the device row inside its link, not the link itself.
    for (const auto& [id, link] : links_->rows()) rows.emplace_back(id, link->row());
    return rows;
}

QAbstractButton* SettingsView::deviceLink(const std::string& idHex) const {
    return links_->find(idHex);
}

void SettingsView::openDevice(const std::string& idHex) {
    // Any open page goes first, so at most one device page is in the stack.
    closeDevice();
    // The page is gone by the time a forget fails: the list says it.
    devicePage_ = new DeviceSettingsView(
        model_, idHex,
        ui::whileAlive(this, [](SettingsView& view, const QString& name,
                                const ui::ChangeFailure& why) { view.devices_->setProblem(forgetFailure(name, why)); }),
        pages_);
    QObject::connect(devicePage_, &DeviceSettingsView::dismissed, this, &SettingsView::closeDevice);
    pages_->addWidget(devicePage_);
    pages_->setCurrentWidget(devicePage_);
}

void SettingsView::closeDevice() {
    if (devicePage_ == nullptr) return;
    DeviceSettingsView* leaving = devicePage_;
    // Cleared before anything else, so a call made while this one runs finds nothing to close.
    devicePage_ = nullptr;
    // Showing the list hides the page, which stores a nickname typed and not yet saved.
    pages_->setCurrentWidget(listPage_);
    pages_->removeWidget(leaving);
    // Later, not now: the close may come from a button of the page itself.
    leaving->deleteLater();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows, such as a window restored by the window system, keep what the window
    // showed; only a show by the program starts it afresh.
    if (event->spontaneous()) return;
    // Reloading the name drops any unsaved edit from the last time the window was open.
    loadFromSettings();
    // What failed while the window was open was said then; it opens again without it.
    for (SettingsSection* section : findChildren<SettingsSection*>()) section->setProblem({});
    // A change that holds only until Tarnwick quits still holds: its page says so again.
    if (devicePage_ != nullptr) devicePage_->refresh();
}

}  // namespace twn::tray
