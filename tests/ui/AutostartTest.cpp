/*
 * Checks the autostart entry that Autostart keeps. enable writes a desktop entry whose Exec value
 * comes from execValue, disable removes it, and isEnabled reads the file back and honours only a
 * Hidden key inside the Desktop Entry group. Each test builds its Autostart on a fresh TempFolder,
 * so the entry's path is known and the user's own autostart folder is never touched. The failure
 * cases check that a refused or unwritable change reports made as false with a non-empty failure,
 * and that isEnabled then reads as it did before.
 */
#include "ui/launch/Autostart.hpp"

#include "support/TempFolder.hpp"

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

// Reads the whole file as bytes. A missing file leaves the stream failed, so the range is empty
// and an empty string comes back.
std::string readAutostartFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AutostartTest, EnableWritesAnEntryWithTheProgramQuotedAndDisableRemovesIt) {
    struct Case {
        const char* name;
        QString executable;
        std::string exec;
    };
    const Case cases[] = {
        {"plain", "/usr/bin/tarnwick", R"("/usr/bin/tarnwick")"},
        {"spaces", "/opt/My Apps/tarnwick", R"("/opt/My Apps/tarnwick")"},
        {"double quotes", R"(/opt/say "hi"/tarnwick)", R"("/opt/say \\"hi\\"/tarnwick")"},
        {"shell expansions", "/opt/$HOME/`id`/tarnwick", R"("/opt/\\$HOME/\\`id\\`/tarnwick")"},
        {"field codes", "/opt/100%/%f/tarnwick", R"("/opt/100%%/%%f/tarnwick")"},
        {"backslash", R"(/opt/a\b/tarnwick)", R"("/opt/a\\\\b/tarnwick")"},
        {"control characters", "/opt/a\tb\nc/tarnwick", R"("/opt/a\tb\nc/tarnwick")"},
        {"non-ASCII", QStringLiteral("/opt/Téléchargements/tarnwick"), "\"/opt/Téléchargements/tarnwick\""},
    };
    test::TempFolder folder;
    // The config/autostart folder does not exist yet, so the first enable must create it.
    Autostart autostart(QString::fromStdString(folder / "config/autostart"));
    const std::string path = autostart.filePath().toStdString();
    EXPECT_EQ(path, folder / "config/autostart/tarnwick.desktop");
    EXPECT_FALSE(autostart.isEnabled());
    // One Autostart object serves every case, so each case ends with disable to leave no file
    // behind for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Autostart::execValue(c.executable).toStdString(), c.exec);
        const auto enabled = autostart.enable(c.executable);
        ASSERT_TRUE(enabled.made) << enabled.failure.toStdString();
        EXPECT_TRUE(autostart.isEnabled());
        EXPECT_EQ(readAutostartFile(path),
                  "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=Tarnwick\n"
                  "Exec=" +
                      c.exec +
                      "\n"
                      "Icon=tarnwick\n"
                      "Terminal=false\n"
                      "X-GNOME-Autostart-enabled=true\n");
        const auto disabled = autostart.disable();
        ASSERT_TRUE(disabled.made) << disabled.failure.toStdString();
        EXPECT_FALSE(autostart.isEnabled());
        // access with F_OK fails only when nothing is at the path, so this proves the file was
        // deleted rather than emptied or hidden.
        EXPECT_NE(::access(path.c_str(), F_OK), 0);
    }
    // Disabling when no entry exists still counts as made, so disable can be repeated.
    EXPECT_TRUE(autostart.disable().made);
}

TEST(AutostartTest, ARelativeProgramPathIsRefused) {
    test::TempFolder folder;
    Autostart autostart(QString::fromStdString(folder.path()));
    // The empty QString is refused just like a bare name or a ./ path, since none of them starts
    // at the root.
    for (const QString& relative : {QStringLiteral("tarnwick"), QStringLiteral("./tarnwick"), QString()}) {
        SCOPED_TRACE(relative.toStdString());
        const auto change = autostart.enable(relative);
        EXPECT_FALSE(change.made);
        EXPECT_FALSE(change.failure.isEmpty());
        EXPECT_FALSE(autostart.isEnabled());
    }
}

TEST(AutostartTest, OnlyHiddenInTheDesktopEntryGroupDisablesTheEntry) {
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    const Case cases[] = {
        {"no Hidden", "[Desktop Entry]\nType=Application\nExec=/x\n", true},
        {"Hidden=true", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"Hidden=1", "[Desktop Entry]\nHidden=1\n", false},
        {"blanks around the equals sign", "[Desktop Entry]\n  Hidden = true  \n", false},
        {"Hidden=false", "[Desktop Entry]\nHidden=false\n", true},
        {"the last Hidden counts", "[Desktop Entry]\nHidden=true\nHidden=false\n", true},
        {"in an action group", "[Desktop Entry]\nExec=/x\n[Desktop Action quit]\nHidden=true\n", true},
        {"in a group before the entry", "[Other]\nHidden=true\n[Desktop Entry]\nExec=/x\n", true},
        {"after the entry group ended", "[Desktop Entry]\nExec=/x\n[X-Mine]\nHidden=true\n", true},
        {"commented out", "[Desktop Entry]\n# Hidden=true\n", true},
        {"a localised key", "[Desktop Entry]\nHidden[de]=true\n", true},
        {"another key ending in Hidden", "[Desktop Entry]\nX-Hidden=true\n", true},
        {"empty file", "", true},
    };
    test::TempFolder folder;
    Autostart autostart(QString::fromStdString(folder.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating each time makes the file hold only this case's text.
        std::ofstream(autostart.filePath().toStdString(), std::ios::trunc) << c.text;
        EXPECT_EQ(autostart.isEnabled(), c.enabled);
    }
    // Enabling replaces a hidden entry with one that starts.
    std::ofstream(autostart.filePath().toStdString(), std::ios::trunc) << "[Desktop Entry]\nHidden=true\n";
    // enable writes the file whole, so the earlier Hidden=true line does not survive.
    ASSERT_TRUE(autostart.enable("/usr/bin/tarnwick").made);
    EXPECT_TRUE(autostart.isEnabled());
}

TEST(AutostartTest, AChangeThatCannotBeWrittenIsReportedAndLeavesTheStateAsItWas) {
    // Neither blocks root: a folder in the entry's place, and a file in the autostart folder's.
    {
        // A folder made at the entry's own path makes the write fail, and the test expects disable
        // to report failure as well.
        SCOPED_TRACE("a folder where the entry goes");
        test::TempFolder folder;
        Autostart autostart(QString::fromStdString(folder.path()));
        ASSERT_EQ(::mkdir(autostart.filePath().toStdString().c_str(), 0700), 0);
        const auto enabled = autostart.enable("/usr/bin/tarnwick");
        EXPECT_FALSE(enabled.made);
        EXPECT_FALSE(enabled.failure.isEmpty());
        EXPECT_FALSE(autostart.isEnabled());
        EXPECT_FALSE(autostart.disable().made);
    }
    {
        SCOPED_TRACE("a file where the folder goes");
        test::TempFolder folder;
        // A plain file named autostart blocks creating the folder, so enable cannot even reach the
        // entry's path.
        std::ofstream(folder / "autostart") << "not a folder";
        Autostart autostart(QString::fromStdString(folder / "autostart"));
        const auto enabled = autostart.enable("/usr/bin/tarnwick");
        EXPECT_FALSE(enabled.made);
        EXPECT_FALSE(enabled.failure.isEmpty());
        EXPECT_FALSE(autostart.isEnabled());
    }
}

TEST(AutostartTest, AReadOnlyFolderKeepsTheEntryThatWasThere) {
    // root ignores the 0500 mode, so writes would succeed; the test is skipped there.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    test::TempFolder folder;
    Autostart autostart(QString::fromStdString(folder.path()));
    ASSERT_TRUE(autostart.enable("/usr/bin/tarnwick").made);
    const std::string before = readAutostartFile(autostart.filePath().toStdString());
    // Mode 0500 still allows reading and listing, but forbids creating, renaming or deleting
    // anything in the folder.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);

    const auto replaced = autostart.enable("/opt/other/tarnwick");
    EXPECT_FALSE(replaced.made);
    EXPECT_FALSE(replaced.failure.isEmpty());
    const auto disabled = autostart.disable();
    EXPECT_FALSE(disabled.made);
    EXPECT_FALSE(disabled.failure.isEmpty());
    EXPECT_TRUE(autostart.isEnabled());
    // The bytes are compared, not only isEnabled, to show that the failed replace left no partial
    // file.
    EXPECT_EQ(readAutostartFile(autostart.filePath().toStdString()), before);
}

}  // namespace
}  // namespace twn::ui
