#include "tray/MenuModel.hpp"

#include "ui/launch/Configuration.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace twn::tray {

namespace {

using shared::app::ActiveTransfer;
using shared::app::WaitingTransfer;

MenuEntry menuEntry(MenuRole role, std::string_view text, bool enabled = true) {
    MenuEntry entry;
    entry.role = role;
    entry.text = std::string(text);
    entry.enabled = enabled;
    return entry;
}

MenuEntry menuSeparator() {
    return menuEntry(MenuRole::Separator, {}, false);
}

MenuEntry menuQuit() {
    MenuEntry quit = menuEntry(MenuRole::Quit, MenuModel::QUIT);
    quit.shortcut = std::string(MenuModel::QUIT_SHORTCUT);
    return quit;
}

/// Pause or Resume as the transfer's row offers it, then Cancel, which every row offers.
std::vector<MenuEntry> holdSubmenu(ui::HoldControl hold, const std::string& id) {
    std::vector<MenuEntry> entries;
    if (hold == ui::HoldControl::Pause) entries.push_back(menuEntry(MenuRole::Pause, ui::PAUSE));
    if (hold == ui::HoldControl::Resume) entries.push_back(menuEntry(MenuRole::Resume, ui::RESUME));
    entries.push_back(menuEntry(MenuRole::Cancel, MenuModel::CANCEL));
    for (MenuEntry& entry : entries) entry.transferId = id;
    return entries;
}

MenuEntry activeEntry(const ActiveTransfer& transfer) {
    MenuEntry entry =
        menuEntry(MenuRole::Transfer, ui::itemSummary(transfer.offer()) + std::string(MenuModel::TRANSFER_SEPARATOR) +
                                          ui::statusLine(transfer.deviceName(), transfer.status()));
    entry.transferId = transfer.id();
    // No entries that would reach nothing: the transfer is only listed, as a line to read.
    if (ui::actionable(transfer)) {
        entry.submenu = holdSubmenu(ui::holdControl(transfer.status()), transfer.id());
    } else {
        entry.enabled = false;
    }
    return entry;
}

MenuEntry waitingEntry(const WaitingTransfer& transfer) {
    MenuEntry entry = menuEntry(MenuRole::WaitingTransfer, ui::itemSummary(transfer.offer()) +
                                                               std::string(MenuModel::TRANSFER_SEPARATOR) +
                                                               ui::waitingStatusLine(transfer));
    entry.transferId = transfer.id();
    entry.submenu = holdSubmenu(ui::waitingHoldControl(transfer), transfer.id());
    return entry;
}

/// Where each character of `text` (UTF-8) starts, and its end.
std::vector<std::size_t> characterStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

/// `line` with its part `part` (at `at`) cut in its middle to the most characters, at least
/// `fewest`, with which the line fits; none when even `fewest` do not fit.
std::optional<std::string> fitPart(const std::string& line, std::size_t at, std::string_view part, std::size_t fewest,
                                   const MenuModel::Measure& measure, int room) {
    const auto with = [&](std::size_t kept) {
        return line.substr(0, at) + MenuModel::cutInMiddle(part, kept) + line.substr(at + part.size());
    };
    const std::size_t characters = characterStarts(part).size() - 1;
    if (characters <= fewest || measure(with(fewest)) > room) return std::nullopt;
    // The most that fit, found by halving: a line is measured a dozen times, not once per character.
    std::size_t fits = fewest;
    std::size_t tooMany = characters;
    while (tooMany - fits > 1) {
        const std::size_t middle = fits + (tooMany - fits) / 2;
        (measure(with(middle)) <= room ? fits : tooMany) = middle;
    }
    return with(fits);
}

/// The paths `state` knows that `line` may quote, longest first.
std::vector<std::string> knownPaths(const MenuState& state) {
    std::vector<std::string> paths{state.configFile};
    const shared::identity::SecretPlace& place = state.identityPlace;
    if (!place.keyring) paths.push_back(place.name);
    paths.push_back(place.linkedTo);
    // The folder a link leads into, which the line about an unmounted disk names alone.
    if (const auto slash = place.linkedTo.rfind('/'); slash != std::string::npos && slash > 0) {
        paths.push_back(place.linkedTo.substr(0, slash));
    }
    std::erase_if(paths, [](const std::string& path) { return path.size() <= MenuModel::FEWEST_KEPT; });
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return paths;
}

std::string fittedText(const MenuEntry& entry, const MenuState& state, const MenuModel::Measure& measure, int room) {
    std::string line = entry.text;
    if (measure(line) <= room) return line;
    // The passed-over parts of the configuration: fewer named, the rest counted.
    if (state.configProblem && line == *state.configProblem && !state.configIgnored.empty()) {
        for (std::size_t shown = std::min(state.configIgnored.size(), ui::Configuration::MAX_LOGGED_REASONS);
             shown-- > 1;) {
            line = ui::Configuration::ignoredLine(state.configFile, state.configIgnored, shown);
            if (measure(line) <= room) return line;
        }
    }
    std::vector<std::string> parts = knownPaths(state);
    if (entry.role == MenuRole::Transfer || entry.role == MenuRole::WaitingTransfer) {
        // What the transfer carries gives way before how it stands.
        parts.insert(parts.begin(), line.substr(0, line.find(MenuModel::TRANSFER_SEPARATOR)));
    }
    for (const std::string& part : parts) {
        const std::size_t at = line.find(part);
        if (at == std::string::npos) continue;
        if (auto fits = fitPart(line, at, part, MenuModel::FEWEST_KEPT, measure, room)) return std::move(*fits);
        line =
            line.substr(0, at) + MenuModel::cutInMiddle(part, MenuModel::FEWEST_KEPT) + line.substr(at + part.size());
    }
    if (measure(line) <= room) return line;
    return fitPart(line, 0, line, 1, measure, room).value_or(std::string(MenuModel::CUT));
}

}  // namespace

std::vector<MenuEntry> MenuModel::fitted(std::vector<MenuEntry> entries, const MenuState& state, const Measure& measure,
                                         int room) {
    for (MenuEntry& entry : entries) {
        if (entry.role != MenuRole::Separator) entry.text = fittedText(entry, state, measure, room);
        entry.submenu = fitted(std::move(entry.submenu), state, measure, room);
    }
    return entries;
}

std::string MenuModel::cutInMiddle(std::string_view text, std::size_t kept) {
    const std::vector<std::size_t> starts = characterStarts(text);
    const std::size_t characters = starts.size() - 1;
    if (characters <= kept) return std::string(text);
    // The end is the more telling part of a path (the file's name) or of a file (its extension).
    const std::size_t head = kept / 2;
    const std::size_t tail = kept - head;
    return std::string(text.substr(0, starts[head])) + std::string(CUT) +
           std::string(text.substr(starts[characters - tail]));
}

std::vector<MenuEntry> MenuModel::build(const MenuState& state) {
    std::vector<MenuEntry> entries;
    // A passed-over line may have given another data folder, and with it another identity.
    if (state.configProblem) entries.push_back(menuEntry(MenuRole::Status, *state.configProblem, false));
    if (state.phase != MenuPhase::Ready) {
        for (const std::string& line : ui::NotReadyTexts::lines(notReady(state), ui::NotReadyTexts::Beside::TryAgain))
            entries.push_back(menuEntry(MenuRole::Status, line, false));
        entries.push_back(menuSeparator());
        if (state.phase != MenuPhase::Starting) {
            entries.push_back(menuEntry(MenuRole::TryAgain, TRY_START_AGAIN));
            // A new identity is offered only where the old one cannot be read back by any retry,
            // never over a keyring that is locked or does not answer.
            using Trouble = shared::identity::SecretTrouble;
            if (state.phase == MenuPhase::NoIdentity &&
                (state.identityTrouble == Trouble::Missing || state.identityTrouble == Trouble::NotAKey)) {
                entries.push_back(menuEntry(MenuRole::StartAsNewDevice, START_AS_NEW_DEVICE));
            }
            entries.push_back(menuSeparator());
        }
        entries.push_back(menuQuit());
        return entries;
    }

    if (state.configProblem) entries.push_back(menuSeparator());
    const std::vector<WaitingTransfer> waiting = waitingNotActive(state);
    if (!state.transfers.empty() || !waiting.empty()) {
        entries.push_back(menuEntry(MenuRole::Header, TRANSFERS, false));
        for (const ActiveTransfer& transfer : state.transfers) entries.push_back(activeEntry(transfer));
        for (const WaitingTransfer& transfer : waiting) entries.push_back(waitingEntry(transfer));
        entries.push_back(menuSeparator());
    }
    std::vector<std::string> lines;
    if (const std::optional<std::string> line = receivingStatusLine(state.receiving)) {
        // A missing service says more than that this computer cannot be found.
        if (state.missing == ui::MissingService::None || *line != NOT_FOUND) lines.push_back(*line);
    }
    if (state.missing != ui::MissingService::None) {
        lines.emplace_back(ui::PlatformCheck::problem(state.missing));
        lines.emplace_back(ui::PlatformCheck::hint(state.missing));
    }
    for (const std::string& line : lines) entries.push_back(menuEntry(MenuRole::ReceivingLine, line, false));
    if (!lines.empty()) entries.push_back(menuSeparator());
    entries.push_back(menuEntry(MenuRole::ShareFiles, SHARE_FILES));
    entries.push_back(menuEntry(MenuRole::ShareClipboard, SHARE_CLIPBOARD));
    entries.push_back(menuSeparator());
    MenuEntry receive = menuEntry(MenuRole::ReceivingSwitch, RECEIVE);
    receive.checked = state.settings.has_value() && state.settings->receiving;
    entries.push_back(std::move(receive));
    if (!state.fileManagerIntegrated) entries.push_back(menuEntry(MenuRole::AddToFileManager, ADD_TO_FILE_MANAGER));
    entries.push_back(menuSeparator());
    MenuEntry settings = menuEntry(MenuRole::Settings, SETTINGS);
    settings.shortcut = std::string(SETTINGS_SHORTCUT);
    entries.push_back(std::move(settings));
    entries.push_back(menuQuit());
    return entries;
}

ui::NotReadyState MenuModel::notReady(const MenuState& state) {
    ui::NotReadyState facts;
    if (state.phase == MenuPhase::NoIdentity) facts.phase = ui::NotReadyPhase::NoIdentity;
    if (state.phase == MenuPhase::StartFailed) facts.phase = ui::NotReadyPhase::StartFailed;
    facts.waitingFor = state.waitingFor;
    facts.identityPlace = state.identityPlace;
    facts.identityTrouble = state.identityTrouble;
    facts.configFile = state.configFile;
    facts.startFailure = state.startFailure;
    return facts;
}

std::optional<std::string> MenuModel::receivingStatusLine(
    const std::optional<shared::receiving::ReceivingState>& receiving) {
    if (!receiving) return std::nullopt;
    return std::visit(
        [](const auto& state) -> std::optional<std::string> {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, shared::receiving::Off>) {
                return std::string(NOT_RECEIVING);
            } else if constexpr (std::is_same_v<State, shared::receiving::CannotListen>) {
                return std::string(CANNOT_LISTEN);
            } else {
                static_assert(std::is_same_v<State, shared::receiving::On>);
                if (state.advertised) return std::nullopt;
                return std::string(NOT_FOUND);
            }
        },
        *receiving);
}

std::vector<WaitingTransfer> MenuModel::waitingNotActive(const MenuState& state) {
    return ui::waitingNotActive(state.waiting, state.transfers);
}

std::vector<std::string> MenuModel::transferIds(const MenuState& state) {
    std::vector<std::string> ids;
    for (const ActiveTransfer& transfer : state.transfers) ids.push_back(transfer.id());
    for (const WaitingTransfer& transfer : waitingNotActive(state)) ids.push_back(transfer.id());
    return ids;
}

QString menuLabel(std::string_view text, MenuLabelStyle style) {
    QString label = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (style == MenuLabelStyle::Widget) return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    label.replace(QLatin1Char('_'), QStringLiteral("__"));
    // The export makes the first '&' the marker: given "&&" it sends "_&", which the host reads as
    // a literal '&' (marked as the mnemonic); every later '&' it sends as it is.
    const qsizetype first = label.indexOf(QLatin1Char('&'));
    if (first >= 0) label.insert(first, QLatin1Char('&'));
    return label;
}

}  // namespace twn::tray
