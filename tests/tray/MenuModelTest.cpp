/*
 * Tests the tray menu model. buildMenuModel turns a MenuState into a flat list of MenuEntry
 * values: the state holds the phase, running and waiting transfers, the receiving state, settings,
 * identity trouble, configuration problems and missing services. menuLines renders that list as
 * strings, so each table case compares the whole menu at once. Each case copies a quiet Ready
 * baseline and changes one aspect of it. Further tests check the hold and cancel submenu each
 * transfer status gets, and that transferIds ignores progress. They also check that menuLabel
 * escapes peer text so both widget and D-Bus menus show it literally, and that MenuModel::fitted
 * shortens lines that are too wide.
 */
#include "tray/MenuModel.hpp"

#include "ui/launch/Configuration.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using core::session::Paused;
using shared::app::ActiveTransfer;
using shared::app::WaitingTransfer;
namespace active_status = shared::app::active_status;
namespace receiving = shared::receiving;

// The outgoing id is "out:" plus 32 characters. The incoming ids are "in:", 64 characters, ':' and
// 32 characters. The two incoming ids differ only in their last part, so a case can list one as
// both running and waiting and the other as waiting only.
const std::string MENU_OUT_ID = "out:" + std::string(32, 'a');
const std::string MENU_IN_ID = "in:" + std::string(64, '5') + ":" + std::string(32, 'd');
const std::string MENU_OTHER_IN_ID = "in:" + std::string(64, '5') + ":" + std::string(32, 'e');

// Every offer carries the same transfer id, so entries in these tests are told apart only by the
// id string given to the transfer itself, as the running-and-waiting case shows.
Offer menuOffer(std::string name, std::int64_t size) {
    return Offer{TransferId(std::string(32, 'd')),
                 {OfferItem{ItemKind::File, size, std::move(name), std::nullopt, std::nullopt}}};
}

/// An incoming one ("in:…") from a known sender, unless `knownSender` is false.
ActiveTransfer menuActive(const std::string& id, ActiveTransfer::Status status, std::string name = "photo.jpg",
                          bool knownSender = true) {
    // The direction comes only from the "in:" prefix, so outgoing transfers never get a sender id,
    // whatever knownSender says.
    const bool incoming = id.starts_with("in:");
    // A fixed digest gives the same sender device id on every run; waiting transfers use a
    // different fill so the two kinds do not share a sender.
    std::array<std::uint8_t, 32> digest{};
    digest.fill(6);
    // The peer name "Desk" and the 7000-byte size are what the expected status lines in the tests
    // are computed from, so changing them changes every expected transfer line.
    return ActiveTransfer(
        id, incoming, "Desk", menuOffer(std::move(name), 7000), std::move(status), [](bool) {}, [] {}, false,
        incoming && knownSender ? std::optional(DeviceId::fromDigest(digest)) : std::nullopt);
}

// A waiting transfer from "Phone" offering "film.mkv" of 4000 bytes; `paused` is passed through
// unchanged, so the hold tests can set who holds it.
WaitingTransfer menuWaiting(const std::string& id, std::optional<Paused> paused = std::nullopt,
                            std::string deviceName = "Phone") {
    std::array<std::uint8_t, 32> digest{};
    digest.fill(5);
    return WaitingTransfer(
        id, DeviceId::fromDigest(digest), std::move(deviceName), menuOffer("film.mkv", 4000), 1000, 4000, 0, paused,
        [](bool) {}, [] {});
}

/// One line per entry: role, text, check mark, shortcut; the submenu's roles in brackets.
std::vector<std::string> menuLines(const std::vector<MenuEntry>& entries) {
    // Rendering the entries as strings makes a failed comparison print the whole menu, which is
    // easier to read than a field-by-field mismatch.
    std::vector<std::string> lines;
    for (const MenuEntry& entry : entries) {
        // Separators print as "---" and nothing else of them is checked.
        if (entry.role == MenuRole::Separator) {
            lines.emplace_back("---");
            continue;
        }
        std::string line = entry.text;
        // Disabled entries are wrapped in parentheses, which is how the read-only status lines and
        // the "(Transfers)" header show up in the expectations.
        if (!entry.enabled) line = "(" + line + ")";
        // `checked` is optional: when it is absent nothing is added, true adds " [x]" and false
        // adds " [ ]". This way only a checkable entry shows a mark.
        if (entry.checked) line += *entry.checked ? " [x]" : " [ ]";
        if (!entry.shortcut.empty()) line += " <" + entry.shortcut + ">";
        // Only the children's texts are rendered, for example " { Pause Cancel }"; their roles and
        // ids are checked in the hold test instead.
        if (!entry.submenu.empty()) {
            line += " {";
            for (const MenuEntry& child : entry.submenu) line += " " + child.text;
            line += " }";
        }
        lines.push_back(line);
    }
    return lines;
}

// Only `receiving` is set; every other setting keeps its default, which the expected tails assume.
shared::settings::Settings menuSettings(bool receivingOn) {
    shared::settings::Settings settings;
    settings.receiving = receivingOn;
    return settings;
}

// Ready with every other field defaulted: no receiving state and no settings, so no status line
// appears and a transfer header, if any, is the first entry.
MenuState menuReady() {
    MenuState state;
    state.phase = MenuPhase::Ready;
    return state;
}

// One table covers how each part of the state shows in the menu; the expected lines are spelled
// out in full so that order, separators and enabled flags are all checked.
TEST(MenuModelTest, TheMenuFollowsThePhaseTheTransfersReceivingSettingsAndIntegration) {
    // Transfer lines are computed with the same ui helpers the model uses, so the test checks
    // where and how the line is placed, not its wording; 3150 of 7000 bytes is simply a
    // mid-transfer value.
    const std::string moving = "photo.jpg \u2014 " + ui::statusLine("Desk", active_status::Moving{3150, 7000});
    const std::string waitingLine = "film.mkv \u2014 " + ui::waitingStatusLine(menuWaiting(MENU_IN_ID));
    // In the Ready phase, with receiving on and the integration in place, the menu ends with this
    // tail: the share items, a separator, the receiving check box, a separator, then settings and
    // quit with their shortcuts.
    const std::vector<std::string> tail = {
        "Share File\u2026",        "Share Clipboard",       "---", "Receive from Other Devices [x]", "---",
        "Settings\u2026 <Ctrl+,>", "Quit Tarnwick <Ctrl+Q>"};
    // A case lists only what comes before the tail; withTail appends the common part so each case
    // shows just what it adds.
    auto withTail = [&](std::vector<std::string> head, std::vector<std::string> after = {}) {
        std::vector<std::string> lines = std::move(head);
        lines.insert(lines.end(), tail.begin(), tail.end());
        lines.insert(lines.end(), after.begin(), after.end());
        return lines;
    };

    struct Case {
        const char* name;
        MenuState state;
        std::vector<std::string> expected;
    };
    // Receiving is on port 5000 and discoverable, settings say receiving is on, and the default
    // integration flag adds no integration item. With this baseline no status line appears, and
    // the menu is exactly the tail, as the first case expects.
    MenuState quiet = menuReady();
    quiet.receiving = receiving::On{5000, true};
    quiet.settings = menuSettings(true);
    // Copies the baseline and applies one change, so each case differs from the quiet menu only in
    // what its lambda sets.
    auto quietWith = [&](auto change) {
        MenuState state = quiet;
        change(state);
        return state;
    };
    const Case cases[] = {
        {"nothing to show: no header and no separator before the share items", quiet, withTail({})},
        {"a running transfer under the header, with its hold and cancel", quietWith([](MenuState& s) {
             // One outgoing transfer gives a disabled "(Transfers)" header, its entry with Pause
             // and Cancel, and a separator before the share items.
             s.transfers = {menuActive(MENU_OUT_ID, active_status::Moving{3150, 7000})};
         }),
         withTail({"(Transfers)", moving + " { Pause Cancel }", "---"})},
        {"a waiting transfer alone still gets the header",
         quietWith([](MenuState& s) { s.waiting = {menuWaiting(MENU_IN_ID)}; }),
         withTail({"(Transfers)", waitingLine + " { Pause Cancel }", "---"})},
        {"a transfer both running and waiting is one running entry, before the waiting ones",
         quietWith([](MenuState& s) {
             // MENU_IN_ID is both running and second in the waiting list, yet it appears once, as
             // the running entry. The other waiting transfer follows it, so running entries come
             // first regardless of the order of the waiting list.
             s.transfers = {menuActive(MENU_IN_ID, active_status::Moving{3150, 7000})};
             s.waiting = {menuWaiting(MENU_OTHER_IN_ID), menuWaiting(MENU_IN_ID)};
         }),
         withTail({"(Transfers)", moving + " { Pause Cancel }",
                   "film.mkv \u2014 " + ui::waitingStatusLine(menuWaiting(MENU_OTHER_IN_ID)) + " { Pause Cancel }",
                   "---"})},
        {"receiving off", quietWith([](MenuState& s) { s.receiving = receiving::Off{}; }),
         withTail({"(Not receiving: other devices cannot find this computer)", "---"})},
        {"no port", quietWith([](MenuState& s) { s.receiving = receiving::CannotListen{}; }),
         withTail({"(Cannot receive: no port could be opened)", "---"})},
        {"listening but not found", quietWith([](MenuState& s) {
             // Listening on a port but not discoverable gives its own read-only warning rather
             // than the "not receiving" line.
             s.receiving = receiving::On{5000, false};
         }),
         withTail({"(Other devices cannot find this computer right now)", "---"})},
        {"no receiving state yet: no line", quietWith([](MenuState& s) { s.receiving.reset(); }), withTail({})},
        {"the check mark is off until settings arrive",
         quietWith([](MenuState& s) { s.settings.reset(); }),
         {"Share File\u2026", "Share Clipboard", "---", "Receive from Other Devices [ ]", "---",
          "Settings\u2026 <Ctrl+,>", "Quit Tarnwick <Ctrl+Q>"}},
        {"receiving switched off in the settings",
         quietWith([](MenuState& s) { s.settings = menuSettings(false); }),
         {"Share File\u2026", "Share Clipboard", "---", "Receive from Other Devices [ ]", "---",
          "Settings\u2026 <Ctrl+,>", "Quit Tarnwick <Ctrl+Q>"}},
        {"not in the file manager yet",
         quietWith([](MenuState& s) { s.fileManagerIntegrated = false; }),
         {"Share File\u2026", "Share Clipboard", "---", "Receive from Other Devices [x]",
          "Add Tarnwick to the File Manager\u2026", "---", "Settings\u2026 <Ctrl+,>", "Quit Tarnwick <Ctrl+Q>"}},
        {"starting: only the status line and quit, whatever else is known",
         quietWith([](MenuState& s) {
             // The starting phase hides the transfer and the missing integration: the expected
             // menu is only the status line, a separator and quit.
             s.phase = MenuPhase::Starting;
             s.transfers = {menuActive(MENU_OUT_ID, active_status::Connecting{})};
             s.fileManagerIntegrated = false;
         }),
         {"(Starting\u2026)", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a start that has waited for the keyring says so, and what to do, with no Try Again yet",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::Starting;
             // A keyring place (true) waited on adds a second line on unlocking or starting the
             // keyring, and the menu still has no Try Again.
             s.waitingFor = shared::identity::SecretPlace{true, "Tarnwick device identity"};
         }),
         {"(Starting\u2026 waiting for this computer\u2019s identity, kept in the keyring as \u201cTarnwick device "
          "identity\u201d.)",
          "(The keyring has not answered yet: unlock it if it asks for its password, or start it (log in to a desktop "
          "that runs one).)",
          "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a start that has waited for the key file names it",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::Starting;
             // A file place (false) names the path and adds no advice line.
             s.waitingFor = shared::identity::SecretPlace{false, "/net/home/u/.local/share/tarnwick/identity.key"};
         }),
         {"(Starting\u2026 waiting for this computer\u2019s identity, kept in "
          "/net/home/u/.local/share/tarnwick/identity.key.)",
          "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a start that has waited before it knew where the identity is kept names no place",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::Starting;
             // A default place has no name, so the line stops after "identity" instead of naming
             // an empty place.
             s.waitingFor = shared::identity::SecretPlace{};
         }),
         {"(Starting\u2026 waiting for this computer\u2019s identity.)", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"without identity in the keyring: where it is, what to do, the configuration file as it is, try again and "
         "quit",
         quietWith([](MenuState& s) {
             // Without an identity, the waiting transfer and the receiving Off state do not
             // appear; the configuration file path is quoted in the hint about storing the
             // identity in a file.
             s.phase = MenuPhase::NoIdentity;
             s.identityPlace = {true, "Tarnwick device identity"};
             s.waiting = {menuWaiting(MENU_IN_ID)};
             s.receiving = receiving::Off{};
             s.configFile = "/srv/conf/tarnwick/tarnwick.conf";
         }),
         {"(This computer\u2019s Tarnwick identity cannot be read, so nothing can be sent or received.)",
          "(It is kept in the keyring as \u201cTarnwick device identity\u201d: unlock the keyring, then choose Try "
          "Again.)",
          "(Or set UsesSecretService=false in /srv/conf/tarnwick/tarnwick.conf to start with a new identity kept in a "
          "file.)",
          "---", "Try Again", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a keyring that no service answers for: start it, not unlock it",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::NoIdentity;
             s.identityPlace = {true, "Tarnwick device identity"};
             // Unanswered changes the advice from unlocking the keyring to starting it.
             s.identityTrouble = shared::identity::SecretTrouble::Unanswered;
             s.configFile = "/home/u/.config/tarnwick/tarnwick.conf";
         }),
         {"(This computer\u2019s Tarnwick identity cannot be read, so nothing can be sent or received.)",
          "(It is kept in the keyring as \u201cTarnwick device identity\u201d, and no keyring service answers: start "
          "the keyring (log in to a desktop that runs one), then choose Try Again.)",
          "(Or set UsesSecretService=false in /home/u/.config/tarnwick/tarnwick.conf to start with a new identity "
          "kept in a file.)",
          "---", "Try Again", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"an identity missing behind a link: where the link leads, and the folder to bring back",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::NoIdentity;
             // The third field is where the link leads. The missing-file text names that target
             // and asks for the disk holding its folder (/media/usb/tw), not the link's own
             // folder.
             s.identityPlace = {false, "/home/u/.local/share/tarnwick/identity.key", "/media/usb/tw/identity.key"};
             s.identityTrouble = shared::identity::SecretTrouble::Missing;
         }),
         {"(This computer\u2019s identity is missing: it was kept in /media/usb/tw/identity.key, where "
          "/home/u/.local/share/tarnwick/identity.key leads.)",
          "(Nothing can be sent or received until it is back: mount the disk that holds /media/usb/tw (or put it back "
          "there), then choose Try Again.)",
          "---", "Try Again", "Start as a New Device\u2026", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a passed-over configuration line is said while starting",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::Starting;
             // A configuration problem shows as the first line, even before "Starting…".
             s.configProblem = "Tarnwick ignored parts of its configuration file /c/tarnwick.conf: unknown key \"A\"";
         }),
         {"(Tarnwick ignored parts of its configuration file /c/tarnwick.conf: unknown key \"A\")", "(Starting\u2026)",
          "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"and once started", quietWith([](MenuState& s) {
             // Once Ready, the problem sits above the separator and tail, like any other status
             // line.
             s.configProblem = "Tarnwick ignored its configuration file /c/tarnwick.conf: it is not a regular file";
         }),
         withTail({"(Tarnwick ignored its configuration file /c/tarnwick.conf: it is not a regular file)", "---"})},
        {"without identity in a file",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::NoIdentity;
             // A file place with no stated trouble asks to make the file readable and offers no
             // new device.
             s.identityPlace = {false, "/home/u/.local/share/tarnwick/identity.key"};
         }),
         {"(This computer\u2019s Tarnwick identity cannot be read, so nothing can be sent or received.)",
          "(It is kept in /home/u/.local/share/tarnwick/identity.key: make it readable, then choose Try Again.)", "---",
          "Try Again", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"an identity missing from its file: where it was, try again or start as a new device",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::NoIdentity;
             s.identityPlace = {false, "/home/u/.local/share/tarnwick/identity.key"};
             // Missing, unlike the default trouble, also offers Start as a New Device.
             s.identityTrouble = shared::identity::SecretTrouble::Missing;
         }),
         {"(This computer\u2019s identity is missing: it was kept in /home/u/.local/share/tarnwick/identity.key.)",
          "(Nothing can be sent or received until it is back: put it back there (or mount the disk it is on), then "
          "choose Try Again.)",
          "---", "Try Again", "Start as a New Device\u2026", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"an identity missing from the keyring",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::NoIdentity;
             s.identityPlace = {true, "Tarnwick device identity"};
             s.identityTrouble = shared::identity::SecretTrouble::Missing;
         }),
         {"(This computer\u2019s identity is missing: it was kept in the keyring as \u201cTarnwick device "
          "identity\u201d.)",
          "(Nothing can be sent or received until it is back: restore the keyring that held it, then choose Try "
          "Again.)",
          "---", "Try Again", "Start as a New Device\u2026", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a file that is not a key: said so, and a new device is offered in its place",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::NoIdentity;
             s.identityPlace = {false, "/home/u/.local/share/tarnwick/identity.key"};
             // A file that is not a key gets its own text and, like Missing, the new-device item.
             s.identityTrouble = shared::identity::SecretTrouble::NotAKey;
         }),
         {"(This computer\u2019s Tarnwick identity cannot be read, so nothing can be sent or received.)",
          "(/home/u/.local/share/tarnwick/identity.key is not a Tarnwick key: put this computer\u2019s key in its "
          "place, then choose Try Again; or choose Start as a New Device\u2026, which keeps it aside.)",
          "---", "Try Again", "Start as a New Device\u2026", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a keyring item that is not a key: the same",
         quietWith([](MenuState& s) {
             s.phase = MenuPhase::NoIdentity;
             s.identityPlace = {true, "Tarnwick device identity"};
             s.identityTrouble = shared::identity::SecretTrouble::NotAKey;
         }),
         {"(This computer\u2019s Tarnwick identity cannot be read, so nothing can be sent or received.)",
          "(The keyring\u2019s item \u201cTarnwick device identity\u201d is not a Tarnwick key: put this "
          "computer\u2019s key in its place, then choose Try Again; or choose Start as a New Device\u2026, which "
          "keeps it aside.)",
          "---", "Try Again", "Start as a New Device\u2026", "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"a failed start: why, that it is tried again, try again and quit",
         quietWith([](MenuState& s) {
             // The failure reason follows the fixed prefix verbatim; Try Again stays alongside the
             // note that retrying happens by itself.
             s.phase = MenuPhase::StartFailed;
             s.startFailure = "the data folder is locked";
         }),
         {"(Tarnwick could not start: the data folder is locked)", "(It tries again by itself.)", "---", "Try Again",
          "---", "Quit Tarnwick <Ctrl+Q>"}},
        {"no system bus: it says so instead of only that it cannot be found",
         quietWith([](MenuState& s) {
             // A missing system bus replaces the "cannot find right now" line with a two-line
             // explanation while the rest of the Ready menu stays.
             s.receiving = receiving::On{5000, false};
             s.missing = ui::MissingService::SystemBus;
         }),
         {"(Other devices cannot find this computer, nor it them: the system message bus (D-Bus) is not running)",
          "(Start it (and avahi-daemon); Tarnwick notices by itself.)", "---", "Share File\u2026", "Share Clipboard",
          "---", "Receive from Other Devices [x]", "---", "Settings\u2026 <Ctrl+,>", "Quit Tarnwick <Ctrl+Q>"}},
        {"no avahi-daemon while not receiving: both are said",
         quietWith([](MenuState& s) {
             // With receiving off and avahi-daemon missing, the "not receiving" line comes first
             // and the service lines follow; neither hides the other.
             s.receiving = receiving::Off{};
             s.missing = ui::MissingService::Avahi;
         }),
         {"(Not receiving: other devices cannot find this computer)",
          "(Other devices cannot find this computer, nor it them: avahi-daemon is not running)",
          "(Start it (sudo systemctl start avahi-daemon); Tarnwick notices by itself.)", "---", "Share File\u2026",
          "Share Clipboard", "---", "Receive from Other Devices [x]", "---", "Settings\u2026 <Ctrl+,>",
          "Quit Tarnwick <Ctrl+Q>"}},
    };
    // The trace names the failing case, since every case shares one EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuLines(buildMenuModel(c.state)), c.expected);
    }
}

// Checks the submenu of the single transfer entry per status: which hold item it offers, whether
// Cancel is there, and that every child points back at the same transfer.
TEST(MenuModelTest, ATransferEntryOffersTheHoldItsRowOffersAndAlwaysCancel) {
    struct Case {
        const char* name;
        std::optional<ActiveTransfer::Status> active;
        // The outer optional says whether there is a waiting transfer at all; the inner one, when
        // present, is its hold state, empty meaning not held.
        std::optional<std::optional<Paused>> waiting;
        std::vector<MenuRole> expected;
        /// An incoming transfer whose sender is not known: nothing here reaches it.
        bool unknownSender = false;
    };
    // As the cases show, Resume replaces Pause whenever the hold is ours, even if the peer also
    // holds. A hold by the peer alone, connecting or finishing leave only Cancel. An unknown
    // sender leaves no items at all.
    const Case cases[] = {
        {"moving", active_status::Moving{1, 2}, std::nullopt, {MenuRole::Pause, MenuRole::Cancel}},
        {"held here", active_status::Paused{true, false, 1, 2}, std::nullopt, {MenuRole::Resume, MenuRole::Cancel}},
        {"held by both", active_status::Paused{true, true, 1, 2}, std::nullopt, {MenuRole::Resume, MenuRole::Cancel}},
        {"held by the peer alone", active_status::Paused{false, true, 1, 2}, std::nullopt, {MenuRole::Cancel}},
        {"connecting", active_status::Connecting{}, std::nullopt, {MenuRole::Cancel}},
        {"finishing", active_status::Finishing{}, std::nullopt, {MenuRole::Cancel}},
        {"waiting, not held", std::nullopt, std::optional<Paused>{}, {MenuRole::Pause, MenuRole::Cancel}},
        {"waiting, held here", std::nullopt, Paused{true, false}, {MenuRole::Resume, MenuRole::Cancel}},
        {"waiting, held by the sender", std::nullopt, Paused{false, true}, {MenuRole::Cancel}},
        {"incoming from a sender not known", active_status::Moving{1, 2}, std::nullopt, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuState state = menuReady();
        // The "in:" prefix makes it incoming, and knownSender false leaves it without a sender id.
        if (c.active && c.unknownSender) state.transfers = {menuActive("in:x:y", *c.active, "photo.jpg", false)};
        // Every other active case is outgoing, so it always has someone to send the action to.
        if (c.active && !c.unknownSender) state.transfers = {menuActive(MENU_OUT_ID, *c.active)};
        // No case sets both fields, so the single entry after the header is either the running or
        // the waiting one.
        if (c.waiting) state.waiting = {menuWaiting(MENU_IN_ID, *c.waiting)};
        const std::vector<MenuEntry> entries = buildMenuModel(state);
        // Index 0 is the "(Transfers)" header, since menuReady yields no status line; the entry
        // under test is at index 1.
        ASSERT_GE(entries.size(), 2U);
        const MenuEntry& entry = entries[1];
        EXPECT_EQ(entry.role, c.active ? MenuRole::Transfer : MenuRole::WaitingTransfer);
        std::vector<MenuRole> roles;
        for (const MenuEntry& child : entry.submenu) {
            roles.push_back(child.role);
            // Each child carries its parent's transferId, so choosing a submenu item needs no
            // lookup through the parent.
            EXPECT_EQ(child.transferId, entry.transferId);
        }
        EXPECT_EQ(roles, c.expected);
        EXPECT_EQ(entry.enabled, !c.unknownSender) << "an entry with nothing behind it is only read";
    }
}

// transferIds lists the ids the menu shows, with running transfers first. Comparing two results
// tells whether the set or order of listed transfers changed, not their progress.
TEST(MenuModelTest, TheIdListChangesOnlyWithTheListedTransfers) {
    MenuState state = menuReady();
    state.transfers = {menuActive(MENU_OUT_ID, active_status::Moving{1, 10})};
    // MENU_OUT_ID is also in the waiting list, yet the expected list has it once, after which the
    // other waiting id follows.
    state.waiting = {menuWaiting(MENU_IN_ID), menuWaiting(MENU_OUT_ID)};
    const std::vector<std::string> ids = MenuModel::transferIds(state);
    EXPECT_EQ(ids, (std::vector<std::string>{MENU_OUT_ID, MENU_IN_ID}));
    state.transfers = {menuActive(MENU_OUT_ID, active_status::Moving{9, 10})};
    EXPECT_EQ(MenuModel::transferIds(state), ids) << "progress alone is not a change of the list";
}

/// What Qt 6.4's D-Bus menu export sends for an action's text: the first '&' that is not the last
/// character becomes '_'.
QString menuDbusExport(QString text) {
    // For example "R&D" becomes "R_D", while in "end&" the '&' is last and stays.
    const qsizetype first = text.indexOf(QLatin1Char('&'));
    if (first >= 0 && first != text.size() - 1) text[first] = QLatin1Char('_');
    return text;
}

/// What a dbusmenu host shows for a label: "__" is '_', and a single '_' marks the next character.
QString menuDbusShown(const QString& label) {
    // "R_D" shows as "RD" and "__x" as "_x"; a trailing '_' has no next character and is shown as
    // is.
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] == QLatin1Char('_') && i + 1 < label.size()) ++i;
        shown += label[i];
    }
    return shown;
}

/// What a Qt widget menu shows: "&&" is '&', and a single '&' marks the next character.
QString menuWidgetShown(const QString& text) {
    // "R&&D" shows as "R&D" and "&start" as "start"; a trailing '&' is shown as is.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

TEST(MenuModelTest, PeerTextShowsLiterallyInBothKindsOfTrayMenu) {
    // The names cover lone and doubled '&' and '_', both at the ends, mixtures of the two, an
    // empty name and non-ASCII text.
    const char* names[] = {"dev_box",
                           "R&D",
                           "R&&D",
                           "a_b&c_d",
                           "&start",
                           "end&",
                           "__x__",
                           "_&_&",
                           "plain",
                           "",
                           "Ren\u00e9e\u2019s phone & tablet"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString literal = QString::fromUtf8(name);
        // The widget style is read back through the widget rules alone, with no export step.
        EXPECT_EQ(menuWidgetShown(menuLabel(name, MenuLabelStyle::Widget)), literal);
        // The D-Bus style has to survive two steps: the export turning the first '&' into '_',
        // then the host's own '_' rules.
        EXPECT_EQ(menuDbusShown(menuDbusExport(menuLabel(name, MenuLabelStyle::DBus))), literal);
    }
    // The widget style doubles '&', so menuWidgetShown turns "R&&D" back into "R&D".
    EXPECT_EQ(menuLabel("R&D", MenuLabelStyle::Widget), QStringLiteral("R&&D"));
}

/// One unit per character, as a menu in a fixed-width font draws them.
int menuCharacters(std::string_view text) {
    int count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

TEST(MenuModelTest, ALineTooWideIsCutWhereItStaysReadableAndALineThatFitsIsWhole) {
    // The folder is 20 + 60 + 9 = 89 characters, 102 with "/identity.key", too wide for a room of
    // 90 but not of 200.
    const std::string folder = "/media/someone/disk/" + std::string(60, 'x') + "/tarnwick";
    std::vector<std::string> keys;
    // Ten distinct keys, K0 to K9, so a cut list shows which keys kept their place.
    for (int key = 0; key < 10; ++key) keys.push_back("unknown key \"K" + std::to_string(key) + "\"");
    struct Case {
        const char* name;
        MenuState state;
        // The width, in menuCharacters units, that every fitted entry text must stay within.
        int room;
        /// The line of the status entry with `role`, as fitted.
        MenuRole role;
        std::string expected;
    };
    MenuState missing;
    missing.phase = MenuPhase::NoIdentity;
    missing.identityTrouble = shared::identity::SecretTrouble::Missing;
    missing.identityPlace = {false, folder + "/identity.key"};
    MenuState config;
    config.phase = MenuPhase::Ready;
    config.configFile = "/home/u/.config/tarnwick/tarnwick.conf";
    // The ignored keys are kept beside the built line. As the cases show, fitted uses them to show
    // fewer keys ("and 8 more", then "and 9 more") and to cut the file path further as the room
    // shrinks.
    config.configIgnored = keys;
    config.configProblem = ui::Configuration::ignoredLine(config.configFile, keys, 8);
    MenuState moving;
    moving.phase = MenuPhase::Ready;
    // A 44-character file name, so at a room of 40 the name itself must be cut.
    moving.transfers = {menuActive(MENU_OUT_ID, active_status::Connecting{}, std::string(40, 'n') + ".bin")};
    // The whole line expected when there is room: the fixed prefix, then the full path and a full
    // stop.
    const std::string missingLine = std::string(ui::NotReadyTexts::IDENTITY_MISSING) + folder + "/identity.key.";
    // Cuts fall in the middle of a path or name with "…", keeping its start and its end, including
    // the ".bin" extension and the final full stop.
    const Case cases[] = {
        {"a missing identity with room for it", missing, 200, MenuRole::Status, missingLine},
        {"a missing identity in a narrow menu", missing, 90, MenuRole::Status,
         std::string(ui::NotReadyTexts::IDENTITY_MISSING) + "/media/someone/dis\u2026nwick/identity.key."},
        {"ten keys with room for two", config, 140, MenuRole::Status,
         "Tarnwick ignored parts of its configuration file /home/u/.config/tarnwick/tarnwick.conf: unknown key "
         "\"K0\"; unknown key \"K1\"; and 8 more"},
        {"ten keys with no room for the whole path", config, 100, MenuRole::Status,
         "Tarnwick ignored parts of its configuration file /home/u/.c\u2026nwick.conf: unknown key \"K0\"; and 9 more"},
        {"a long file's transfer", moving, 40, MenuRole::Transfer,
         "nnnnnnnn\u2026nnnnn.bin \u2014 " + ui::statusLine("Desk", active_status::Connecting{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MenuEntry> entries =
            MenuModel::fitted(MenuModel::build(c.state), c.state, &menuCharacters, c.room);
        // Every entry must fit, not only the one whose text is compared below.
        for (const MenuEntry& entry : entries) EXPECT_LE(menuCharacters(entry.text), c.room) << entry.text;
        // The first entry with the case's role is the line compared; in these states that role
        // picks out a single status or transfer line.
        const auto line =
            std::find_if(entries.begin(), entries.end(), [&](const MenuEntry& entry) { return entry.role == c.role; });
        ASSERT_NE(line, entries.end());
        EXPECT_EQ(line->text, c.expected);
    }
}

}  // namespace
}  // namespace twn::tray
