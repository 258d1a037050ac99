#pragma once
// The page of the settings window for one known device: the user's own name for it, its
// fingerprint and whether it is verified, what a verified device may do without asking, blocking,
// and forgetting it. The page keeps only the device's id and looks the device up in the model's
// known devices at every change, so it always shows the device as last published. Every change goes
// to the trust store through the model; a toggle shows the stored state again once it is published,
// and a change the store could not make is said under the section of its row.

#include "core/protocol/DeviceId.hpp"
#include "shared/desktop/Engine.hpp"
#include "shared/trust/TrustedDevice.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/ChangeFailure.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace twn::ui {
class AppModel;
}

namespace twn::tray {

class SettingsSection;

class DeviceSettingsView : public QWidget {
    Q_OBJECT
public:
    /// Object names of the parts, for the tests.
    static constexpr const char* BACK_PART = "back";
    static constexpr const char* TITLE_PART = "title";
    static constexpr const char* FORM_PART = "form";
    static constexpr const char* NAME_SECTION_PART = "nameSection";
    static constexpr const char* NICKNAME_PART = "nickname";
    static constexpr const char* FINGERPRINT_PART = "fingerprint";
    static constexpr const char* VERIFIED_PART = "verified";
    static constexpr const char* ACCEPT_PART = "acceptAutomatically";
    static constexpr const char* NOTIFICATIONS_PART = "showNotifications";
    static constexpr const char* VERIFICATION_PART = "verification";
    static constexpr const char* PERMISSIONS_PART = "permissions";
    static constexpr const char* BLOCKING_PART = "blocking";
    static constexpr const char* BLOCK_PART = "block";
    static constexpr const char* FORGET_PART = "forget";
    static constexpr const char* FORGET_QUESTION_PART = "forgetQuestion";

    static constexpr int MARGIN = ui::Look::PAGE_MARGIN;
    static constexpr int SECTION_SPACING = ui::Look::SECTION_SPACING;

    [[nodiscard]] static QString backText();
    [[nodiscard]] static QString nicknameLabel();
    /// The first section's footnote for a device that calls itself `givenName`.
    [[nodiscard]] static QString givenNameNote(const QString& givenName);
    [[nodiscard]] static QString fingerprintLabel();
    [[nodiscard]] static QString verifiedText();
    [[nodiscard]] static QString verifyNote();
    [[nodiscard]] static QString acceptText();
    [[nodiscard]] static QString notificationsText();
    [[nodiscard]] static QString permissionsNote(bool verified, bool blocked);
    [[nodiscard]] static QString blockText();
    [[nodiscard]] static QString forgetText();
    [[nodiscard]] static QString blockNote();
    /// "Forget NAME?", or "Forget this device?" without a device.
    [[nodiscard]] static QString forgetTitle(const std::optional<QString>& displayName);
    [[nodiscard]] static QString forgetConfirmText();
    [[nodiscard]] static QString forgetMessage();

    /// Told on the Qt thread when a forget failed, with the device's name and why: the page is
    /// closed by then.
    using ForgetFailed = std::function<void(const QString& displayName, const ui::ChangeFailure& failure)>;

    /// The page of the known device whose id is `idHex` (its 32 hex characters). The model
    /// outlives the page.
    DeviceSettingsView(ui::AppModel& model, std::string idHex, ForgetFailed forgetFailed = {},
                       QWidget* parent = nullptr);

    [[nodiscard]] const std::string& idHex() const { return idHex_; }
    /// The device as the model lists it now; none once it is forgotten (or before it is listed).
    [[nodiscard]] std::optional<shared::trust::TrustedDevice> device() const;
    /// The page's title: the device's name as the user knows it, empty without a device.
    [[nodiscard]] QString title() const;

    /// Shows the device as it stands now, or an empty page.
    void refresh();
    /// Stores the nickname as typed, trimmed; an empty one gives the device back its own name.
    void saveNickname();
    /// Fills the nickname field from the device.
    void loadNickname();
    /// Asks whether to forget the device; the answer is taken when the user gives it.
    void askToForget();
    /// Forgets the device, if it is still known, and closes the page.
    void forgetAndClose();

Q_SIGNALS:
    /// The page wants to be closed: the user went back, or forgot the device.
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    /// Makes one of the four trust toggles in `section`, which asks the change `action` gives and
    /// otherwise always shows the state as published.
    QCheckBox* trustToggle(const QString& text, const char* name, SettingsSection* section,
                           shared::desktop::TrustAction (*action)(bool on));
    /// Applies `action` to the device, if it is still known; a failure is said in `section`.
    void changeTrust(shared::desktop::TrustAction action, SettingsSection* section, const QString& what);
    /// The section whose rows make `action`, and the text of its row; no section for a forget.
    [[nodiscard]] std::pair<SettingsSection*, QString> rowOf(const shared::desktop::TrustAction& action) const;
    /// Says in each section the change of its rows that holds only until Tarnwick quits, for as
    /// long as the model holds it.
    void showUnsaved();

    ui::AppModel& model_;
    std::string idHex_;
    /// The id the page was opened for; none when the text is not an id.
    std::optional<core::protocol::DeviceId> id_;
    ForgetFailed forgetFailed_;
    bool forgotten_ = false;

    QToolButton* back_ = nullptr;
    QLabel* title_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* form_ = nullptr;
    SettingsSection* nameSection_ = nullptr;
    SettingsSection* permissionsSection_ = nullptr;
    SettingsSection* verificationSection_ = nullptr;
    SettingsSection* blockingSection_ = nullptr;
    /// The sections whose red line tells of an unsaved change, so it goes once the change is saved.
    std::vector<SettingsSection*> sayUnsaved_;
    QLineEdit* nickname_ = nullptr;
    QLabel* fingerprint_ = nullptr;
    QCheckBox* verified_ = nullptr;
    QCheckBox* accept_ = nullptr;
    QCheckBox* notifications_ = nullptr;
    QCheckBox* block_ = nullptr;
    QPushButton* forget_ = nullptr;
};

}  // namespace twn::tray
