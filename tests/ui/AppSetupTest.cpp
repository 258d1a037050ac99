/*
 * Checks how AppSetup is built from a Configuration for the app or for a share sender, and how
 * prepareFolders creates the folders a launch needs and clears the data folder's group and other
 * permission bits. Each case builds its paths under a fresh TempFolder, so no case sees another's
 * files. The folder tests loop over a table of cases, and SCOPED_TRACE names the case that fails.
 */
#include "ui/launch/AppSetup.hpp"

#include "support/TempFolder.hpp"
#include "ui/launch/SystemLog.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

// Returns 0 when stat fails, so a missing path gives a mode that is not a directory and matches no
// expected permission bits.
mode_t setupTestMode(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return 0;
    return facts.st_mode;
}

// Both configurations in the first test share one root, so they differ only in the keychain flag
// given to Places.
Configuration setupTestConfiguration(const test::TempFolder& root, bool identityInSecretService) {
    return Configuration{.places = Places(root / "data/tarnwick", identityInSecretService),
                         .receivedFiles = root / "home/Downloads",
                         .version = "1.2.3"};
}

TEST(AppSetupTest, TheKeychainFlagChoosesBetweenTheRememberedStoreAndTheKeyFile) {
    test::TempFolder root;
    const auto inKeychain = setupTestConfiguration(root, true);
    const auto inFile = setupTestConfiguration(root, false);

    EXPECT_EQ(AppSetup::forApp(inKeychain),
              (AppSetup{.dataDirectory = root / "data/tarnwick",
                        .role = AppSetup::App{.receivedFiles = root / "home/Downloads",
                                              .partials = root / "home/Downloads/.tarnwick-partial"},
                        .version = "1.2.3",
                        .identity = AppSetup::Remembered{}}));
    // The records path is expected to lose its trailing slash in the Sender role. With the flag
    // off, the identity is expected to be identity.key directly inside the data directory.
    EXPECT_EQ(AppSetup::forSender(inFile, root / "data/tarnwick/records/one/"),
              (AppSetup{.dataDirectory = root / "data/tarnwick",
                        .role = AppSetup::Sender{.records = root / "data/tarnwick/records/one"},
                        .version = "1.2.3",
                        .identity = AppSetup::File{.path = root / "data/tarnwick/identity.key"}}));
    EXPECT_EQ(inFile.places.records(), root / "data/tarnwick/records");
    // A relative records path is expected to be rejected with invalid_argument.
    EXPECT_THROW((void)AppSetup::forSender(inFile, "records/one"), std::invalid_argument);
}

TEST(AppSetupTest, TheLaunchMakesItsFoldersAndKeepsTheDataFolderPrivate) {
    struct Case {
        const char* name;
        /// The data folder's mode before the launch; none when it is not there yet.
        std::optional<mode_t> existing;
        mode_t expected;
    };
    // Group and other bits are expected to be cleared (0755 and 0750 both become 0700), while the
    // owner's bits are kept as they are, so 0500 stays 0500 rather than being widened. A folder
    // that does not exist yet ends up 0700.
    const Case cases[] = {
        {"a fresh tree", std::nullopt, 0700},      {"open to everyone", 0755, 0700}, {"open to the group", 0750, 0700},
        {"the owner's own bits stay", 0500, 0500}, {"already private", 0700, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root;
        std::filesystem::create_directories(root / "config");
        // The user-dirs file points downloads at $HOME/Incoming. With no downloadDirectory
        // override, the test expects that folder and its .tarnwick-partial subfolder to be
        // created.
        std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
        const Configuration::Environment environment{.home = root / "home",
                                                     .xdgConfigHome = root / "config",
                                                     .xdgDataHome = root / "data",
                                                     .dataDirectory = std::nullopt,
                                                     .downloadDirectory = std::nullopt};
        if (c.existing) {
            // Creating documents beforehand means the 0500 case need not create anything inside a
            // folder its owner cannot write.
            std::filesystem::create_directories(root / "data/tarnwick/documents");
            ASSERT_EQ(::chmod((root / "data/tarnwick").c_str(), *c.existing), 0);
        }
        CapturedLog log;
        const auto setup = AppSetup::forApp(Configuration::read(environment, log));

        setup.prepareFolders();

        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        EXPECT_EQ(setupTestMode(root / "data/tarnwick") & 07777, c.expected);
        for (const std::string& folder :
             {root / "data/tarnwick/documents", root / "home/Incoming", root / "home/Incoming/.tarnwick-partial"}) {
            SCOPED_TRACE(folder);
            EXPECT_TRUE(S_ISDIR(setupTestMode(folder)));
        }
        // A successful launch, including reading the configuration, is expected to write nothing
        // to the log.
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(AppSetupTest, AFolderThatCannotBeMadeStopsTheLaunchWithItsName) {
    struct Case {
        const char* name;
        std::string data;
        std::string downloads;
        bool sender;
        std::optional<std::string> expected;
    };
    // "plain" is a regular file.
    const Case cases[] = {
        {"data folder under a file", "plain/tarnwick", "Downloads", false,
         "Tarnwick cannot use the data folder ROOT/plain/tarnwick: Not a directory"},
        {"download folder under a file", "data", "plain/Downloads", false,
         "Tarnwick cannot use the download folder ROOT/plain/Downloads: Not a directory"},
        {"download folder is a file", "data", "plain", false,
         "Tarnwick cannot use the download folder ROOT/plain: Not a directory"},
        {"a share session makes no download folder", "data", "plain/Downloads", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root;
        // "plain" is a regular file, so any folder path that passes through it, or names it, fails
        // with "Not a directory".
        std::ofstream(root / "plain") << "in the way";
        const Configuration configuration{
            .places = Places(root / c.data, true), .receivedFiles = root / c.downloads, .version = "1"};
        // The sender case reuses a download path that cannot be created, showing that a share
        // session never tries to make the download folder.
        const auto setup =
            c.sender ? AppSetup::forSender(configuration, root / "data/records/one") : AppSetup::forApp(configuration);
        try {
            setup.prepareFolders();
            // Reached only when prepareFolders returns, and it fails the case if an error was
            // expected.
            EXPECT_FALSE(c.expected) << "the launch went on";
        } catch (const std::runtime_error& failure) {
            std::string expected = c.expected.value_or("no failure");
            // The messages carry the absolute path, so ROOT in the expected text is replaced with
            // this run's temporary folder path before comparing.
            expected.replace(expected.find("ROOT"), 4, root.path());
            EXPECT_EQ(failure.what(), expected);
        }
    }
}

}  // namespace
}  // namespace twn::ui
