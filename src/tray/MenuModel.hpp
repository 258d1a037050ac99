#pragma once
// What the tray menu shows, worked out from the model's values alone, so the widget code only draws
// it. The same entries serve both kinds of tray: a widget menu drawn by Qt and a menu description
// sent over D-Bus, which carries only text, check marks and enabled states, so a transfer is one
// text entry here and its full row lives in the transfers panel.

#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "shared/identity/SecretPlace.hpp"
#include "shared/receiving/ReceivingState.hpp"
#include "shared/settings/Settings.hpp"
#include "ui/model/PlatformCheck.hpp"
#include "ui/texts/NotReadyTexts.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::tray {

enum class MenuPhase { Starting, Ready, NoIdentity, StartFailed };

/// The model's values the menu depends on, read at once.
struct MenuState {
    MenuPhase phase = MenuPhase::Starting;
    /// Where the identity is kept that the start has been waiting for (Starting), when it has.
    std::optional<shared::identity::SecretPlace> waitingFor{};
    /// Where the identity that cannot be read is kept (NoIdentity).
    shared::identity::SecretPlace identityPlace{};
    /// Whether that identity cannot be read, is missing, or is not a key (NoIdentity).
    shared::identity::SecretTrouble identityTrouble = shared::identity::SecretTrouble::Failed;
    /// The configuration file, which the hint to keep the identity in a file names.
    std::string configFile{};
    /// What of the configuration file was passed over; told in every phase.
    std::optional<std::string> configProblem{};
    /// The parts of the file that `configProblem` counts; empty when it tells of the whole file.
    std::vector<std::string> configIgnored{};
    /// Why the start failed (StartFailed).
    std::string startFailure{};
    /// The service that finding devices needs and that is missing (Ready).
    ui::MissingService missing = ui::MissingService::None;
    std::vector<shared::app::ActiveTransfer> transfers;
    /// Every waiting transfer; one that also runs is shown once, as running.
    std::vector<shared::app::WaitingTransfer> waiting;
    std::optional<shared::receiving::ReceivingState> receiving;
    /// None until the core has told its settings.
    std::optional<shared::settings::Settings> settings;
    /// Our entry is in the user's file manager, so the menu need not offer to add it.
    bool fileManagerIntegrated = true;
};

/// What an entry is, and so what choosing it does.
enum class MenuRole {
    Status,
    TryAgain,
    StartAsNewDevice,
    Header,
    Transfer,
    WaitingTransfer,
    Separator,
    ReceivingLine,
    ShareFiles,
    ShareClipboard,
    ReceivingSwitch,
    AddToFileManager,
    Settings,
    Quit,
    Pause,
    Resume,
    Cancel,
};

struct MenuEntry {
    MenuRole role = MenuRole::Separator;
    /// The text as the user reads it: UTF-8, literal, and possibly a peer's. See `menuLabel`.
    std::string text;
    bool enabled = true;
    /// None for an entry without a check mark.
    std::optional<bool> checked;
    /// A key sequence in Qt's portable form ("Ctrl+Q"), or empty.
    std::string shortcut;
    /// The view id of the transfer a transfer entry or its submenu acts on.
    std::string transferId;
    std::vector<MenuEntry> submenu;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

/// How a menu's kind of tray reads an entry's text.
enum class MenuLabelStyle {
    /// Qt's widget menu: '&' marks a mnemonic, "&&" is a literal '&'.
    Widget,
    /// Qt's D-Bus menu export, which turns the first '&' into the mnemonic marker '_' and leaves the
    /// rest alone, for a host where '_' marks a mnemonic and "__" is a literal '_'.
    DBus,
};

class MenuModel {
public:
    static constexpr std::string_view TRANSFERS = "Transfers";
    static constexpr std::string_view START_AS_NEW_DEVICE = "Start as a New Device\u2026";
    static constexpr std::string_view TRY_START_AGAIN = "Try Again";
    static constexpr std::string_view NOT_RECEIVING = "Not receiving: other devices cannot find this computer";
    static constexpr std::string_view CANNOT_LISTEN = "Cannot receive: no port could be opened";
    static constexpr std::string_view NOT_FOUND = "Other devices cannot find this computer right now";
    static constexpr std::string_view SHARE_FILES = "Share File\u2026";
    static constexpr std::string_view SHARE_CLIPBOARD = "Share Clipboard";
    static constexpr std::string_view RECEIVE = "Receive from Other Devices";
    static constexpr std::string_view ADD_TO_FILE_MANAGER = "Add Tarnwick to the File Manager\u2026";
    static constexpr std::string_view SETTINGS = "Settings\u2026";
    static constexpr std::string_view QUIT = "Quit Tarnwick";
    static constexpr std::string_view CANCEL = "Cancel";
    static constexpr std::string_view SETTINGS_SHORTCUT = "Ctrl+,";
    static constexpr std::string_view QUIT_SHORTCUT = "Ctrl+Q";
    /// Between what a transfer carries and how it stands.
    static constexpr std::string_view TRANSFER_SEPARATOR = " \u2014 ";
    /// Where a text is cut short.
    static constexpr std::string_view CUT = "\u2026";
    /// The fewest characters a path or a transfer's items keep before the next part is cut.
    static constexpr std::size_t FEWEST_KEPT = 16;

    /// How wide the menu draws a text, in pixels.
    using Measure = std::function<int(std::string_view text)>;

    MenuModel() = delete;

    /// The menu's entries, top to bottom.
    [[nodiscard]] static std::vector<MenuEntry> build(const MenuState& state);
    /// `entries` with no text wider than `room` by `measure`, as a menu does not wrap: the whole
    /// text where it fits; else the configuration's passed-over parts are named fewer and counted,
    /// then a path (or a transfer's items) is cut in its middle, so both its ends stay readable, and
    /// last the line itself.
    [[nodiscard]] static std::vector<MenuEntry> fitted(std::vector<MenuEntry> entries, const MenuState& state,
                                                       const Measure& measure, int room);
    /// `text` cut in its middle to its first and last characters, `kept` of them in all.
    [[nodiscard]] static std::string cutInMiddle(std::string_view text, std::size_t kept);
    /// The facts of `state` that say why nothing can be sent or received yet (a phase other than
    /// Ready), for the lines of ui::NotReadyTexts.
    [[nodiscard]] static ui::NotReadyState notReady(const MenuState& state);
    /// The line about receiving, when there is something to tell.
    [[nodiscard]] static std::optional<std::string> receivingStatusLine(
        const std::optional<shared::receiving::ReceivingState>& receiving);
    /// The waiting transfers that do not also run, in their order.
    [[nodiscard]] static std::vector<shared::app::WaitingTransfer> waitingNotActive(const MenuState& state);
    /// The ids of the transfers the menu lists: the running ones, then the waiting ones.
    [[nodiscard]] static std::vector<std::string> transferIds(const MenuState& state);
};

/// The entries of `state`'s menu; see `MenuModel::build`.
[[nodiscard]] inline std::vector<MenuEntry> buildMenuModel(const MenuState& state) {
    return MenuModel::build(state);
}

/// `text` written so that the menu of `style` shows exactly its characters and no mnemonic.
[[nodiscard]] QString menuLabel(std::string_view text, MenuLabelStyle style);

}  // namespace twn::tray
