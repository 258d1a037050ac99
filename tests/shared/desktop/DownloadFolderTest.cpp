/*
 * Checks how DownloadFolder finds the download folder and makes its partials folder. parseUserDirs
 * accepts only an XDG_DOWNLOAD_DIR line whose double-quoted value is an absolute path or starts
 * with "$HOME". choose falls back to the home Downloads folder when nothing is accepted. locate
 * reads the record from the configuration home, using the real HOME and XDG_CONFIG_HOME, which
 * ScopedEnvironment sets for each test.
 */
#include "shared/desktop/DownloadFolder.hpp"

#include "support/TempFolder.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

// A value that starts with "$HOME" has it replaced by the given home, and a trailing slash is
// dropped. Inside quotes, an escaped quote, dollar sign, backslash or backquote becomes literal,
// while "\n" stays as written. A later valid entry replaces an earlier one, but a rejected later
// entry leaves the earlier one in place. Unquoted, single-quoted, exported, unterminated or
// trailing-text forms are refused, as is any other expansion.
TEST(DownloadFolderTest, OnlyTheDocumentedFormsOfTheRecordAreTaken) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"quoted $HOME path", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/anna/Downloads"},
        {"absolute path", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        {"$HOME alone is the home folder", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/anna"},
        {"trailing slash dropped", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads/\"", "/home/anna/Downloads"},
        {"written by xdg-user-dirs",
         "# This file is written by xdg-user-dirs-update\n"
         "# If you want to change or add directories, just edit the line you're\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
         "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "/home/anna/Téléchargements"},
        {"commented out", "# XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", std::nullopt},
        {"leading blanks and a trailing comment", "  \tXDG_DOWNLOAD_DIR=\"/srv/in\"  # mine\r\n", "/srv/in"},
        {"the last entry counts", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
        {"a rejected later entry keeps the earlier", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"b\"\n", "/a"},
        {"escaped characters are literal", R"(XDG_DOWNLOAD_DIR="$HOME/a \"q\" \$x \\ \`b\` \n")",
         R"(/home/anna/a "q" $x \ `b` \n)"},
        {"another key", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", std::nullopt},
        {"a longer key", "XDG_DOWNLOAD_DIRS=\"/srv/docs\"\n", std::nullopt},
        {"nothing", "", std::nullopt},
        // Values the shell would expand or that name no absolute folder.
        {"command substitution", "XDG_DOWNLOAD_DIR=\"$(rm -rf ~)\"\n", std::nullopt},
        {"command substitution after $HOME", "XDG_DOWNLOAD_DIR=\"$HOME/$(touch x)\"\n", std::nullopt},
        {"backquotes", "XDG_DOWNLOAD_DIR=\"/tmp/`id`\"\n", std::nullopt},
        {"another variable", "XDG_DOWNLOAD_DIR=\"$XDG_RUNTIME_DIR/in\"\n", std::nullopt},
        {"a variable starting like HOME", "XDG_DOWNLOAD_DIR=\"$HOMEX/in\"\n", std::nullopt},
        {"braced HOME", "XDG_DOWNLOAD_DIR=\"${HOME}/in\"\n", std::nullopt},
        {"tilde", "XDG_DOWNLOAD_DIR=\"~/Downloads\"\n", std::nullopt},
        {"relative path", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        {"empty value", "XDG_DOWNLOAD_DIR=\"\"\n", std::nullopt},
        {"unquoted", "XDG_DOWNLOAD_DIR=/srv/in\n", std::nullopt},
        {"single quotes", "XDG_DOWNLOAD_DIR='/srv/in'\n", std::nullopt},
        {"blank around =", "XDG_DOWNLOAD_DIR = \"/srv/in\"\n", std::nullopt},
        {"exported", "export XDG_DOWNLOAD_DIR=\"/srv/in\"\n", std::nullopt},
        {"unterminated", "XDG_DOWNLOAD_DIR=\"/srv/in\nXDG_MUSIC_DIR=\"/m\"\n", std::nullopt},
        {"a second command after the value", "XDG_DOWNLOAD_DIR=\"/srv/in\"; rm -rf ~\n", std::nullopt},
        {"a word glued to the value", "XDG_DOWNLOAD_DIR=\"/srv/in\"x\n", std::nullopt},
        {"a NUL inside", std::string("XDG_DOWNLOAD_DIR=\"/srv/in") + '\0' + "x\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The home is fixed as "/home/anna", so "$HOME/Downloads" is expected to give
        // "/home/anna/Downloads".
        EXPECT_EQ(DownloadFolder::parseUserDirs(c.text, "/home/anna"), c.expected);
    }
}

TEST(DownloadFolderTest, WithoutAnAcceptedRecordTheHomeDownloadsFolder) {
    EXPECT_EQ(DownloadFolder::choose(std::nullopt, "/home/anna"), "/home/anna/Downloads");
    // The "$(x)" value is refused, so the fallback applies. The home's trailing slash is dropped,
    // giving "/home/anna/Downloads", not "/home/anna//Downloads".
    EXPECT_EQ(DownloadFolder::choose(std::string("XDG_DOWNLOAD_DIR=\"$(x)\""), "/home/anna/"), "/home/anna/Downloads");
    // An accepted record wins over the fallback; here "$HOME/In" resolves against "/home/anna/" as
    // "/home/anna/In".
    EXPECT_EQ(DownloadFolder::choose(std::string("XDG_DOWNLOAD_DIR=\"$HOME/In\""), "/home/anna/"), "/home/anna/In");
}

/// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // The old value is copied before setenv overwrites it (overwrite flag 1), since getenv's
    // pointer may not survive the change.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // This restores the saved value, or unsets the variable if it was unset before. Nested scopes
    // unwind in reverse order, so each one restores what the previous scope had set.
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the string literals used
    // here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DownloadFolderTest, TheRecordIsReadFromTheConfigHome) {
    test::TempFolder root;
    ScopedEnvironment home("HOME", root / "home");
    ScopedEnvironment config("XDG_CONFIG_HOME", root / "config");
    // No user-dirs.dirs file exists yet, so the result is the home Downloads folder.
    EXPECT_EQ(DownloadFolder::locate(), root / "home/Downloads");  // no record

    ::mkdir((root / "config").c_str(), 0700);
    // The record goes in root/config, the absolute XDG_CONFIG_HOME set above.
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
    EXPECT_EQ(DownloadFolder::locate(), root / "home/Incoming");

    // A relative XDG_CONFIG_HOME counts as unset: the record then lives in ~/.config.
    ScopedEnvironment relative("XDG_CONFIG_HOME", "config");
    // The relative value makes locate look in home/.config, which has no record yet, so the result
    // falls back to Downloads.
    EXPECT_EQ(DownloadFolder::locate(), root / "home/Downloads");
    ::mkdir((root / "home").c_str(), 0700);
    ::mkdir((root / "home/.config").c_str(), 0700);
    std::ofstream(root / "home/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/in\"\n";
    // An absolute value in the record is taken as it is, with no home prefix.
    EXPECT_EQ(DownloadFolder::locate(), "/srv/in");
}

TEST(DownloadFolderTest, APartialsFolderOfItsOwnIsMadeInsideTheDownloadFolder) {
    test::TempFolder root;
    const std::string downloads = root / "home/Downloads";
    // A trailing slash on the download folder gives the same partials path.
    EXPECT_EQ(DownloadFolder::partialsOf(downloads), downloads + "/.tarnwick-partial");
    EXPECT_EQ(DownloadFolder::partialsOf(downloads + "/"), downloads + "/.tarnwick-partial");

    // Neither root/home nor Downloads exists yet, so prepare must create the whole chain for the
    // stat below to succeed.
    DownloadFolder::prepare(downloads);
    struct stat facts {};
    ASSERT_EQ(::stat(DownloadFolder::partialsOf(downloads).c_str(), &facts), 0);
    EXPECT_TRUE(S_ISDIR(facts.st_mode));
    // A second prepare on existing folders must neither fail nor change anything.
    DownloadFolder::prepare(downloads);  // again: nothing changes, nothing fails
}

}  // namespace
}  // namespace twn::shared::desktop
