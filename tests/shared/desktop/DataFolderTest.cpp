/*
 * Checks how DataFolder picks the per-user data and configuration folders, and how prepare builds
 * the data folder on disk. Choosing a folder is tested as a pure function of optional strings for
 * the XDG variable and the home folder, so no environment is read. Preparation runs inside a
 * throwaway TempFolder, and modeOf checks each folder it makes.
 */
#include "shared/desktop/DataFolder.hpp"

#include "FileMode.hpp"
#include "shared/files/PosixException.hpp"
#include "support/TempFolder.hpp"

#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

// An XDG value counts only when it is absolute; an empty or relative one falls back to the home
// folder. When neither is absolute, no folder is returned. Trailing slashes are dropped, so
// "/x/data//" gives "/x/data/tarnwick" and "/" gives "/tarnwick", not "//tarnwick".
TEST(DataFolderTest, XdgDataAndConfigHomesFirstThenTheHomeFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME set", "/x/data", "/home/anna", "/x/data/tarnwick"},
        {"trailing slashes dropped", "/x/data//", "/home/anna", "/x/data/tarnwick"},
        {"XDG_DATA_HOME unset", std::nullopt, "/home/anna", "/home/anna/.local/share/tarnwick"},
        {"XDG_DATA_HOME empty", "", "/home/anna/", "/home/anna/.local/share/tarnwick"},
        {"XDG_DATA_HOME relative is ignored", "data", "/home/anna", "/home/anna/.local/share/tarnwick"},
        {"root as data home", "/", "/home/anna", "/tarnwick"},
        {"no usable folder", "relative", "also/relative", std::nullopt},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case name into any failure message from the check below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DataFolder::locate(c.xdgDataHome, c.home), c.expected);
    }

    // The configuration home follows the same rules, without a folder of its own.
    const Case configCases[] = {
        {"XDG_CONFIG_HOME set", "/cfg/", "/home/ann", "/cfg"},
        {"XDG_CONFIG_HOME relative is ignored", "cfg", "/home/ann", "/home/ann/.config"},
        {"XDG_CONFIG_HOME empty", "", "/home/ann/", "/home/ann/.config"},
        {"XDG_CONFIG_HOME unset", std::nullopt, "/home/ann", "/home/ann/.config"},
        {"no home folder", "/cfg", std::nullopt, "/cfg"},
        {"nothing usable", "cfg", "home", std::nullopt},
    };
    for (const auto& c : configCases) {
        SCOPED_TRACE(c.name);
        // The xdgDataHome field carries the XDG_CONFIG_HOME value here. The "no home folder" case
        // shows that an absolute value is enough without any home.
        EXPECT_EQ(DataFolder::configHome(c.xdgDataHome, c.home), c.expected);
    }
}

// prepare creates every missing parent, not just the last folder, and gives each one mode 0700. It
// also creates the documents folder inside.
TEST(DataFolderTest, AMissingFolderIsMadePrivateWithItsDocumentsFolder) {
    test::TempFolder root;
    const std::string data = root / "home/.local/share/tarnwick";
    DataFolder::prepare(data);
    for (const std::string& folder : {root / "home", root / "home/.local/share", data, data + "/documents"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(S_ISDIR(modeOf(folder)));
        // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
        EXPECT_EQ(modeOf(folder) & 0777, 0700u);
    }
    EXPECT_EQ(DataFolder::documentsOf(data), data + "/documents");

    // A second start finds everything in place and changes nothing.
    ::chmod(data.c_str(), 0750);
    DataFolder::prepare(data);
    // The mode stays 0750, so a folder that already exists is not chmodded back to 0700.
    EXPECT_EQ(modeOf(data) & 0777, 0750u);
}

TEST(DataFolderTest, AFileInTheWayIsAFailure) {
    test::TempFolder root;
    // mknod with S_IFREG creates an empty regular file. A folder cannot be created beneath it, and
    // prepare reports that as a PosixException.
    ASSERT_EQ(::mknod((root / "plain").c_str(), S_IFREG | 0600, 0), 0);
    EXPECT_THROW(DataFolder::prepare(root / "plain/tarnwick"), files::PosixException);
}

}  // namespace
}  // namespace twn::shared::desktop
