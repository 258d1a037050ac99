/*
 * Shows and edits the trust settings of one remembered device: nickname, fingerprint with a
 * verified toggle, the acceptance and notification permissions, blocking, and forgetting. The
 * device is looked up afresh by its hex id in the model's trusted list on every read, and refresh
 * rebuilds the form from it whenever the model reports a trust, phase or unsaved-trust change.
 * Each toggle and the nickname edit send a TrustAction through changeTrust to model_.withTrust;
 * failures come back as problem lines on the sections, and the model's unsaved changes are mapped
 * back to sections by rowOf and shown by showUnsaved. Forgetting asks for confirmation first, then
 * emits dismissed, which the back button also emits.
 */
#include "tray/DeviceSettingsView.hpp"

#include "shared/desktop/UiSupport.hpp"
#include "tray/Footnote.hpp"
#include "tray/SettingsSection.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/model/QtPosting.hpp"
#include "ui/texts/AppTexts.hpp"
#include "ui/widgets/DeviceLabel.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace twn::tray {

namespace trust_action = shared::desktop::trust_action;

QString DeviceSettingsView::backText() {
    return QStringLiteral("Settings");
}
QString DeviceSettingsView::nicknameLabel() {
    return QStringLiteral("Your name for it");
}
// Example: for a device that calls itself Pixel this reads: It calls itself “Pixel”. Leave this
// empty to use that name.
QString DeviceSettingsView::givenNameNote(const QString& givenName) {
    return QStringLiteral("It calls itself \u201c") + givenName +
           QStringLiteral("\u201d. Leave this empty to use that name.");
}
QString DeviceSettingsView::fingerprintLabel() {
    return QString::fromUtf8(ui::FINGERPRINT);
}
QString DeviceSettingsView::verifiedText() {
    return QString::fromUtf8(ui::DeviceLabel::VERIFIED);
}
QString DeviceSettingsView::verifyNote() {
    return QStringLiteral(
        "Mark it as verified only after you compared this with the fingerprint that device shows in its own "
        "settings. A name alone proves nothing.");
}
QString DeviceSettingsView::acceptText() {
    return QStringLiteral("Accept without asking");
}
QString DeviceSettingsView::notificationsText() {
    return QStringLiteral("Show its notifications on this computer");
}
// Chooses one of three notes; blocked is tested first, so a device that is both verified and
// blocked gets the blocked wording.
QString DeviceSettingsView::permissionsNote(bool verified, bool blocked) {
    // A blocked device has no permissions, and unblocking it gives none back.
    if (blocked) {
        return QStringLiteral(
            "A blocked device cannot be accepted without asking or show its notifications here. Unblock it first.");
    }
    if (verified) {
        return QStringLiteral(
            "Files and text from it can be received without a question, and an Android phone can show its "
            "notifications here.");
    }
    return QStringLiteral("Only a verified device can be accepted without asking or show its notifications here.");
}
QString DeviceSettingsView::blockText() {
    return QStringLiteral("Block");
}
QString DeviceSettingsView::forgetText() {
    return QStringLiteral("Forget This Device\u2026");
}
QString DeviceSettingsView::blockNote() {
    return QStringLiteral("A blocked device cannot send to this computer. A forgotten one becomes a new device again.");
}
// Falls back to the words this device when no name is known, giving "Forget this device?".
QString DeviceSettingsView::forgetTitle(const std::optional<QString>& displayName) {
    return QStringLiteral("Forget ") + displayName.value_or(QStringLiteral("this device")) + QStringLiteral("?");
}
QString DeviceSettingsView::forgetConfirmText() {
    return QStringLiteral("Forget");
}
QString DeviceSettingsView::forgetMessage() {
    return QStringLiteral("It becomes a new device again, and anything half received from it is deleted.");
}

// id_ is parsed from the stored hex id; when parsing fails it stays empty, and changeTrust,
// saveNickname and forgetAndClose then do nothing.
DeviceSettingsView::DeviceSettingsView(ui::AppModel& model, std::string idHex, ForgetFailed forgetFailed,
                                       QWidget* parent)
    : QWidget(parent),
      model_(model),
      idHex_(std::move(idHex)),
      id_(core::protocol::DeviceId::parse(idHex_)),
      forgetFailed_(std::move(forgetFailed)) {
    build();
    QObject::connect(&model_, &ui::AppModel::trustedChanged, this, &DeviceSettingsView::refresh);
    QObject::connect(&model_, &ui::AppModel::phaseChanged, this, &DeviceSettingsView::refresh);
    QObject::connect(&model_, &ui::AppModel::unsavedTrustChanged, this, &DeviceSettingsView::refresh);
    // refresh fills the form before loadNickname sets the edit's text; the text is set only here
    // and on show, so a model update never overwrites what the user is typing.
    refresh();
    loadNickname();
}

std::optional<shared::trust::TrustedDevice> DeviceSettingsView::device() const {
    // A linear search by hex id that returns a copy, so callers hold a snapshot that later model
    // changes don't alter; nullopt once the device is forgotten or if it was never known.
    for (const shared::trust::TrustedDevice& known : model_.trusted()) {
        if (shared::desktop::deviceIdHex(known.id) == idHex_) return known;
    }
    return std::nullopt;
}

QString DeviceSettingsView::title() const {
    const auto known = device();
    return known ? QString::fromStdString(known->displayName()) : QString();
}

void DeviceSettingsView::build() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* header = new QHBoxLayout;
    // Half margins on the top, bottom and left draw the back button toward the corner, while the
    // right keeps the full margin.
    header->setContentsMargins(MARGIN / 2, MARGIN / 2, MARGIN, MARGIN / 2);
    back_ = new QToolButton(this);
    back_->setObjectName(QString::fromLatin1(BACK_PART));
    back_->setText(backText());
    back_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_->setAutoRaise(true);
    // QKeySequence::Back gives the button the platform's usual back shortcut.
    back_->setShortcut(QKeySequence::Back);
    QObject::connect(back_, &QToolButton::clicked, this, &DeviceSettingsView::dismissed);
    header->addWidget(back_, 0, Qt::AlignVCenter);
    title_ = new QLabel(this);
    title_->setObjectName(QString::fromLatin1(TITLE_PART));
    title_->setTextFormat(Qt::PlainText);
    ui::Look::style(title_, ui::Look::HEADLINE_SCALE, true);
    header->addWidget(title_, 1, Qt::AlignVCenter);
    page->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    form_ = new QWidget;
    form_->setObjectName(QString::fromLatin1(FORM_PART));
    auto* sections = new QVBoxLayout(form_);
    sections->setContentsMargins(MARGIN, MARGIN / 2, MARGIN, MARGIN);
    sections->setSpacing(SECTION_SPACING);

    nameSection_ = new SettingsSection({}, form_);
    nameSection_->setObjectName(QString::fromLatin1(NAME_SECTION_PART));
    nickname_ = new QLineEdit;
    nickname_->setObjectName(QString::fromLatin1(NICKNAME_PART));
    // Return and the loss of the focus both end an edit.
    QObject::connect(nickname_, &QLineEdit::editingFinished, this, &DeviceSettingsView::saveNickname);
    nameSection_->addLabelledRow(nicknameLabel(), nickname_);
    sections->addWidget(nameSection_);

    auto* verification = new SettingsSection({}, form_);
    verificationSection_ = verification;
    verification->setObjectName(QString::fromLatin1(VERIFICATION_PART));
    fingerprint_ = new QLabel;
    fingerprint_->setObjectName(QString::fromLatin1(FINGERPRINT_PART));
    fingerprint_->setTextFormat(Qt::PlainText);
    // Selectable, so the fingerprint can be copied for comparison with the one the other device
    // shows.
    fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fingerprint_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fingerprint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    verification->addLabelledRow(fingerprintLabel(), fingerprint_);
    // trustToggle takes a plain function pointer, so these lambdas must capture nothing; each maps
    // the box's new state to the action sent to the store.
    verified_ = trustToggle(verifiedText(), VERIFIED_PART, verification, [](bool on) -> shared::desktop::TrustAction {
        if (on) return trust_action::MarkVerified{};
        return trust_action::Unverify{};
    });
    verification->addRow(verified_);
    verification->setFootnote(verifyNote());
    sections->addWidget(verification);

    permissionsSection_ = new SettingsSection({}, form_);
    permissionsSection_->setObjectName(QString::fromLatin1(PERMISSIONS_PART));
    accept_ = trustToggle(acceptText(), ACCEPT_PART, permissionsSection_, [](bool on) -> shared::desktop::TrustAction {
        return trust_action::SetAcceptAutomatically{on};
    });
    permissionsSection_->addRow(accept_);
    notifications_ =
        trustToggle(notificationsText(), NOTIFICATIONS_PART, permissionsSection_,
                    [](bool on) -> shared::desktop::TrustAction { return trust_action::SetShowNotifications{on}; });
    permissionsSection_->addRow(notifications_);
    sections->addWidget(permissionsSection_);

    auto* blocking = new SettingsSection({}, form_);
    blockingSection_ = blocking;
    blocking->setObjectName(QString::fromLatin1(BLOCKING_PART));
    block_ = trustToggle(blockText(), BLOCK_PART, blocking,
                         [](bool on) -> shared::desktop::TrustAction { return trust_action::SetBlocked{on}; });
    blocking->addRow(block_);
    // A button rather than a toggle, because forgetting is confirmed in askToForget before
    // anything changes.
    forget_ = new QPushButton(forgetText());
    forget_->setObjectName(QString::fromLatin1(FORGET_PART));
    forget_->setAutoDefault(false);
    // Drawn in the failure colour to mark the action as destructive.
    ui::Look::setTextColour(forget_, ui::Look::stateColour(ui::Look::State::Failed, forget_->palette()),
                            QPalette::ButtonText);
    QObject::connect(forget_, &QPushButton::clicked, this, &DeviceSettingsView::askToForget);
    auto* forgetRow = new QWidget;
    auto* forgetLayout = new QHBoxLayout(forgetRow);
    forgetLayout->setContentsMargins(0, 0, 0, 0);
    forgetLayout->addWidget(forget_);
    forgetLayout->addStretch(1);
    blocking->addRow(forgetRow);
    blocking->setFootnote(blockNote());
    sections->addWidget(blocking);
    sections->addStretch(1);

    scroll_->setWidget(form_);
    page->addWidget(scroll_, 1);
}

QCheckBox* DeviceSettingsView::trustToggle(const QString& text, const char* name, SettingsSection* section,
                                           shared::desktop::TrustAction (*action)(bool on)) {
    auto* toggle = new QCheckBox(text);
    toggle->setObjectName(QString::fromLatin1(name));
    // clicked fires only on user action and not on setChecked, so the updates refresh makes to the
    // boxes never send a change back to the store.
    QObject::connect(toggle, &QCheckBox::clicked, this, [this, action, section, text](bool on) {
        changeTrust(action(on), section, text);
        // Until the store publishes the change the toggle shows the stored state; a change the
        // store refuses (a permission of a blocked device) then never shows as made.
        refresh();
    });
    return toggle;
}

void DeviceSettingsView::changeTrust(shared::desktop::TrustAction action, SettingsSection* section,
                                     const QString& what) {
    // Sends nothing without a parsed id or once the device is no longer listed, for example after
    // it was forgotten.
    if (!id_ || !device()) return;
    // Clears the section's earlier problem before the new attempt, so a stale failure does not
    // linger beside a change that then succeeds.
    section->setProblem({});
    model_.withTrust(*id_, std::move(action),
                     ui::whileAlive(this, [section, what](DeviceSettingsView& page, const ui::ChangeFailure& failure) {
                         section->setProblem(SettingsSection::changeFailure(what, failure));
                         page.refresh();
                     }));
}

void DeviceSettingsView::refresh() {
    const auto known = device();
    title_->setText(known ? QString::fromStdString(known->displayName()) : QString());
    // When the device is gone, only the back button and an empty title remain.
    form_->setVisible(known.has_value());
    if (!known) return;

    const QString givenName = QString::fromStdString(known->givenName);
    nickname_->setPlaceholderText(givenName);
    nameSection_->setFootnote(givenNameNote(givenName));
    fingerprint_->setText(QString::fromStdString(shared::desktop::deviceFingerprint(known->id)));

    const std::pair<QCheckBox*, bool> toggles[] = {
        {verified_, known->verified},
        {accept_, known->acceptAutomatically},
        {notifications_, known->showNotifications},
        {block_, known->blocked},
    };
    // Only boxes that differ are set, which avoids needless toggled signals and repaints.
    for (const auto& [toggle, on] : toggles) {
        if (toggle->isChecked() != on) toggle->setChecked(on);
    }
    // Permissions can be edited only for a verified, unblocked device, the same condition
    // permissionsNote words.
    permissionsSection_->setEnabled(known->verified && !known->blocked);
    permissionsSection_->setFootnote(permissionsNote(known->verified, known->blocked));
    showUnsaved();
}

// Maps an action to the section that shows its problem and to that row's label; any other kind of
// action maps to nullptr, which showUnsaved skips.
std::pair<SettingsSection*, QString> DeviceSettingsView::rowOf(const shared::desktop::TrustAction& action) const {
    return std::visit(
        [this](const auto& change) -> std::pair<SettingsSection*, QString> {
            using Change = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<Change, trust_action::MarkVerified> ||
                          std::is_same_v<Change, trust_action::Unverify>) {
                return {verificationSection_, verifiedText()};
            } else if constexpr (std::is_same_v<Change, trust_action::Rename>) {
                return {nameSection_, nicknameLabel()};
            } else if constexpr (std::is_same_v<Change, trust_action::SetAcceptAutomatically>) {
                return {permissionsSection_, acceptText()};
            } else if constexpr (std::is_same_v<Change, trust_action::SetShowNotifications>) {
                return {permissionsSection_, notificationsText()};
            } else if constexpr (std::is_same_v<Change, trust_action::SetBlocked>) {
                return {blockingSection_, blockText()};
            } else {
                return {nullptr, QString()};
            }
        },
        action);
}

void DeviceSettingsView::showUnsaved() {
    std::vector<std::pair<SettingsSection*, QString>> lines;
    // Example: unsaved changes to accept and then to notifications both map to
    // permissionsSection_; the erase keeps only the notifications line, the later one.
    for (const ui::UnsavedTrustChange& change : model_.unsavedTrust()) {
        if (!id_ || change.id != *id_) continue;
        const auto [section, what] = rowOf(change.action);
        if (section == nullptr) continue;
        // The later change of a section's rows is the one it tells of.
        std::erase_if(lines, [section = section](const auto& line) { return line.first == section; });
        lines.emplace_back(section, SettingsSection::changeFailure(what, change.failure));
    }
    // Sections that showed an unsaved line last time but have none now are cleared; sections still
    // listed are overwritten just below.
    for (SettingsSection* section : sayUnsaved_) {
        if (std::none_of(lines.begin(), lines.end(), [section](const auto& line) { return line.first == section; })) {
            section->setProblem({});
        }
    }
    // sayUnsaved_ is rebuilt each pass to hold exactly the sections this method last wrote to, so
    // the next pass knows which ones to clear.
    sayUnsaved_.clear();
    for (const auto& [section, line] : lines) {
        section->setProblem(line);
        sayUnsaved_.push_back(section);
    }
}

void DeviceSettingsView::saveNickname() {
    // forgotten_ keeps the hide that follows forgetting from sending a rename for a device being
    // removed.
    if (forgotten_ || !id_) return;
    const auto known = device();
    if (!known) return;
    // Input of only spaces trims to empty, which clears the nickname so the given name is used.
    const QString trimmed = nickname_->text().trimmed();
    const QString current = QString::fromStdString(known->nickname.value_or(std::string()));
    // An unchanged name sends nothing, so leaving the field without editing makes no store call.
    if (trimmed == current) return;
    std::optional<std::string> nickname;
    if (!trimmed.isEmpty()) nickname = trimmed.toStdString();
    changeTrust(trust_action::Rename{std::move(nickname)}, nameSection_, nicknameLabel());
}

void DeviceSettingsView::loadNickname() {
    const auto known = device();
    nickname_->setText(known && known->nickname ? QString::fromStdString(*known->nickname) : QString());
}

void DeviceSettingsView::askToForget() {
    const auto known = device();
    auto* question = new QMessageBox(this);
    question->setObjectName(QString::fromLatin1(FORGET_QUESTION_PART));
    // Deleted on close, so each ask creates a fresh box and old ones don't pile up.
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setIcon(QMessageBox::Warning);
    // Our words only: a window title would read "[*]" in a device's name as a marker.
    question->setWindowTitle(forgetConfirmText());
    question->setTextFormat(Qt::PlainText);
    question->setText(forgetTitle(known ? std::optional(QString::fromStdString(known->displayName())) : std::nullopt));
    question->setInformativeText(forgetMessage());
    QPushButton* confirm = question->addButton(forgetConfirmText(), QMessageBox::DestructiveRole);
    QPushButton* keep = question->addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so Return or Esc keeps the device.
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    QObject::connect(question, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* pressed) {
        // Only the destructive button forgets; any other press, Cancel included, does nothing.
        if (pressed == confirm) forgetAndClose();
    });
    // open shows the box without blocking, so the answer arrives later through buttonClicked.
    question->open();
}

void DeviceSettingsView::forgetAndClose() {
    if (const auto known = id_ ? device() : std::nullopt) {
        forgotten_ = true;
        // The completion captures copies of the callback and the name rather than this, so it can
        // still run after the dismissed view is gone.
        ForgetFailed told = forgetFailed_;
        model_.withTrust(*id_, trust_action::Forget{},
                         [told, name = QString::fromStdString(known->displayName())](const ui::ChangeFailure& failure) {
                             if (told) told(name, failure);
                         });
    }
    // Emitted even when no known device was found to forget, so the page always closes.
    Q_EMIT dismissed();
}

void DeviceSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show, such as the window being restored, skips the reload; a show the program
    // asks for rereads the device and resets the nickname text.
    if (!event->spontaneous()) {
        refresh();
        loadNickname();
    }
}

void DeviceSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the page keeps what was typed, however it was left.
    saveNickname();
}

}  // namespace twn::tray
