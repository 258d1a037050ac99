/*
 * Checks how the default device name is picked: PRETTY_HOSTNAME from the machine-info text first,
 * then the host name, then the fixed word "Linux". choose takes both sources as optional strings,
 * so no system file is read in its cases. prettyHostName parses the machine-info text, and
 * ofThisMachine runs the whole chain on the real machine.
 */
#include "shared/desktop/DefaultDeviceName.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

// A pretty name or host name is skipped when it is empty or blank. Blank includes Unicode spaces
// such as the no-break and ideographic spaces. A name that is used is kept as written, surrounding
// spaces included. A byte that is not valid UTF-8, like "\xff", is not whitespace, so the name is
// kept.
TEST(DefaultDeviceNameTest, PrettyHostNameThenHostNameThenLinux) {
    struct Case {
        const char* name;
        std::optional<std::string> machineInfo;
        std::optional<std::string> hostName;
        std::string expected;
    };
    const Case cases[] = {
        {"pretty name", "PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "anna-tp", "Anna's Laptop"},
        {"no machine-info", std::nullopt, "anna-tp", "anna-tp"},
        {"machine-info without the key", "ICON_NAME=computer-laptop\nCHASSIS=laptop\n", "anna-tp", "anna-tp"},
        {"empty pretty name", "PRETTY_HOSTNAME=\n", "anna-tp", "anna-tp"},
        {"blank pretty name", "PRETTY_HOSTNAME=\"   \"\n", "anna-tp", "anna-tp"},
        {"pretty name of Unicode spaces", "PRETTY_HOSTNAME=\"\u00a0\u3000\t\"\n", "anna-tp", "anna-tp"},
        {"no host name either", "PRETTY_HOSTNAME=\" \"", std::nullopt, "Linux"},
        {"blank host name", std::nullopt, " \t", "Linux"},
        {"empty host name", std::nullopt, "", "Linux"},
        {"surrounding spaces are kept", "PRETTY_HOSTNAME=\"  Anna  \"", "anna-tp", "  Anna  "},
        {"host name used unchanged", std::nullopt, " anna-tp ", " anna-tp "},
        {"not UTF-8 is no whitespace", "PRETTY_HOSTNAME=\"\xff\"", "anna-tp", "\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DefaultDeviceName::choose(c.machineInfo, c.hostName), c.expected);
    }
}

// Unquoted values lose their trailing spaces, and blanks around "=" are allowed. In double quotes,
// a backslash escapes a quote, a backslash or a dollar sign, but "\n" stays a backslash and an n.
// Single quotes are fully literal. A backslash at a line end joins the lines, so "Two\" plus
// "Lines" gives "TwoLines". Lines that start with "#" or ";" are comments. The key must match
// exactly, and the last assignment wins.
TEST(DefaultDeviceNameTest, MachineInfoIsReadTheWaySystemdWritesIt) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"unquoted", "PRETTY_HOSTNAME=Kitchen\n", "Kitchen"},
        {"unquoted trailing spaces dropped", "PRETTY_HOSTNAME=Kitchen PC  \n", "Kitchen PC"},
        {"space around the equals sign", "PRETTY_HOSTNAME = Kitchen\n", "Kitchen"},
        {"double quotes with escapes", "PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ \\$HOME \\n\"\n",
         "Say \"hi\" \\ $HOME \\n"},
        {"single quotes are literal", "PRETTY_HOSTNAME='Anna\\s \"$HOME\"'\n", "Anna\\s \"$HOME\""},
        {"escaped unquoted", "PRETTY_HOSTNAME=Anna\\'s\\ Laptop\n", "Anna's Laptop"},
        {"comments and other keys",
         "# PRETTY_HOSTNAME=Old\n; PRETTY_HOSTNAME=Older\nCHASSIS=desktop\n"
         "PRETTY_HOSTNAME=\"New\"\nDEPLOYMENT=home\n",
         "New"},
        {"the last assignment wins", "PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=Two\n", "Two"},
        {"no line end at the end", "PRETTY_HOSTNAME=\"Desk\"", "Desk"},
        {"a similar key is another key", "PRETTY_HOSTNAME_X=Nope\nXPRETTY_HOSTNAME=Nope\n", std::nullopt},
        {"a line without equals sign", "PRETTY_HOSTNAME\nCHASSIS=vm\n", std::nullopt},
        {"continued line", "PRETTY_HOSTNAME=Two\\\nLines\n", "TwoLines"},
        {"CRLF line ends", "PRETTY_HOSTNAME=Office\r\n", "Office"},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DefaultDeviceName::prettyHostName(c.text), c.expected);
    }
}

// This reads the real system, so only the fallback chain is relied on: with "Linux" as the last
// choice, the result is never blank.
TEST(DefaultDeviceNameTest, ThisMachineAlwaysHasAName) {
    EXPECT_FALSE(DefaultDeviceName::isBlank(DefaultDeviceName::ofThisMachine()));
}

}  // namespace
}  // namespace twn::shared::desktop
