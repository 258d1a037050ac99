/*
 * Tests that Preferences reads two on/off choices from an INI file at a given path and writes them
 * back as the words true or false. It also checks that an older key is honoured for one choice,
 * that other hand-written lines are kept, and that a failed write is reported. Each test builds
 * the file itself with std::ofstream inside a TempFolder and constructs Preferences on that path.
 * It then checks both the getters and the raw file text returned by readPreferencesFile. A set
 * call returns a FileChange that tests as true on success and carries a failure message otherwise.
 */
#include "ui/launch/Preferences.hpp"

#include "support/TempFolder.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

// Takes the file's bytes unchanged through istreambuf_iterator, so spacing, blank lines and the
// final newline count in the exact comparisons below.
std::string readPreferencesFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PreferencesTest, OnlyTheExactWordsTurnAChoiceAwayFromItsDefault) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool notify;
        bool show;
    };
    // The two choices have opposite defaults: notify starts true and show starts false. So only
    // "true" or "1" changes show, and only "false" or "0" changes notify. For example, "TRUE"
    // gives notify true and show false, the same result as no key at all. Each case stores the
    // same word under both keys.
    const Case cases[] = {
        {"missing", std::nullopt, true, false},
        {"true", "true", true, true},
        {"false", "false", false, false},
        {"one", "1", true, true},
        {"zero", "0", false, false},
        {"upper case", "TRUE", true, false},
        {"upper case false", "FALSE", true, false},
        {"yes", "yes", true, false},
        {"empty", "", true, false},
        {"garbage", "\x01z?", true, false},
        {"a list", "false, 0", true, false},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own for each case: QSettings keeps what it read of a file while its size and
        // modification time stay the same, and two cases may rewrite one within the same millisecond.
        const std::string path = folder / (std::string(c.name) + ".ini");
        {
            // The inner block closes the stream before Preferences opens the file, so the lines
            // are on disk when it reads.
            std::ofstream out(path);
            out << "[General]\n";
            if (c.stored) {
                out << Preferences::NOTIFY_ABOUT_TRANSFERS << '=' << *c.stored << '\n';
                out << Preferences::SHOW_RECEIVED_IN_FILE_MANAGER << '=' << *c.stored << '\n';
            }
        }
        // A const reader shows that both getters work without any write.
        const Preferences preferences(QString::fromStdString(path));
        EXPECT_EQ(preferences.notifyAboutTransfers(), c.notify);
        EXPECT_EQ(preferences.showReceivedInFileManager(), c.show);
    }
}

TEST(PreferencesTest, ChoicesAreStoredAsWordsInANewFileAndReadBackByANewReader) {
    test::TempFolder folder;
    // The parent folders of this path do not exist yet, so the first successful set must create
    // them along with the file.
    const std::string path = folder / "config/tarnwick/preferences.ini";
    Preferences preferences(QString::fromStdString(path));
    // Before anything is written, the defaults apply.
    EXPECT_TRUE(preferences.notifyAboutTransfers());
    EXPECT_FALSE(preferences.showReceivedInFileManager());

    // Two rounds rewrite a key that already has a value, not only add one. The two choices are
    // always set opposite to each other, so a write to the wrong key would fail the checks.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        ASSERT_TRUE(preferences.setNotifyAboutTransfers(on));
        ASSERT_TRUE(preferences.setShowReceivedInFileManager(!on));
        const std::string text = readPreferencesFile(path);
        const std::string word = on ? "true" : "false";
        const std::string other = on ? "false" : "true";
        // The trailing newline in the search stops a longer value from matching, and shows the
        // value is followed by nothing else on its line.
        EXPECT_NE(text.find("notifyAboutTransfers=" + word + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("showReceivedInFileManager=" + other + "\n"), std::string::npos) << text;
        // A new reader shows that the value reached the file and not only the writer's memory.
        const Preferences reread(QString::fromStdString(path));
        EXPECT_EQ(reread.notifyAboutTransfers(), on);
        EXPECT_EQ(reread.showReceivedInFileManager(), !on);
    }
}

TEST(PreferencesTest, TheChoiceEarlierVersionsStoredIsReadUntilTheNewKeyIsWritten) {
    test::TempFolder folder;
    const std::string path = folder / "preferences.ini";
    // Only the old key is in the file; the temporary stream flushes and closes at the end of the
    // statement.
    std::ofstream(path) << "[General]\n" << Preferences::SHOW_RECEIVED_OLD_KEY << "=true\n";
    Preferences preferences(QString::fromStdString(path));
    // With no new key present, the old key's value is what the getter returns.
    EXPECT_TRUE(preferences.showReceivedInFileManager()) << "the old key is read";
    ASSERT_TRUE(preferences.setShowReceivedInFileManager(false));
    const std::string text = readPreferencesFile(path);
    // After the new key is written, the old key's name appears nowhere in the file.
    EXPECT_EQ(text.find(std::string(Preferences::SHOW_RECEIVED_OLD_KEY)), std::string::npos) << text;
    EXPECT_FALSE(Preferences(QString::fromStdString(path)).showReceivedInFileManager());
}

TEST(PreferencesTest, AChoiceWrittenKeepsEveryOtherLineOfAFileEditedByHand) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // The expected texts show that the written key loses the spaces around '=' and that a key with
    // the same name in another group is left alone. Keys before any group header end up under a
    // [General] header, and a missing General group is put first. The result ends with a newline
    // even when the input did not, as with "x=y" in the second case.
    const Case cases[] = {
        {"other groups, comments and keys stay",
         "; mine\n[General]\nnotifyAboutTransfers = true\nother=1\n\n[Window]\nnotifyAboutTransfers=keep\n",
         "; mine\n[General]\nnotifyAboutTransfers=false\nother=1\n\n[Window]\nnotifyAboutTransfers=keep\n"},
        {"keys before any group are the general group's", "notifyAboutTransfers=true\n[Other]\nx=y",
         "[General]\nnotifyAboutTransfers=false\n[Other]\nx=y\n"},
        {"no general group yet", "[Other]\nx=y\n", "[General]\nnotifyAboutTransfers=false\n[Other]\nx=y\n"},
        {"an empty file", "", "[General]\nnotifyAboutTransfers=false\n"},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (std::string(c.name) + ".ini");
        std::ofstream(path) << c.before;
        Preferences preferences(QString::fromStdString(path));
        // A failure would print its message, which explains why the file could not be changed.
        const FileChange written = preferences.setNotifyAboutTransfers(false);
        ASSERT_TRUE(written) << written.failure.toStdString();
        EXPECT_EQ(readPreferencesFile(path), c.after);
        EXPECT_FALSE(preferences.notifyAboutTransfers());
    }
}

TEST(PreferencesTest, AFailedWriteIsReportedAndChangesNothing) {
    test::TempFolder folder;
    // A folder where the file should be: no one can write it, root included.
    const std::string path = folder / "preferences.ini";
    // A folder in place of the file makes every attempt to use it fail, whatever the test's user.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    Preferences preferences(QString::fromStdString(path));
    const FileChange written = preferences.setNotifyAboutTransfers(false);
    EXPECT_FALSE(written);
    // The reported text is "Cannot read " followed by the path and a period, even though a write
    // was asked for.
    EXPECT_EQ(written.failure.toStdString(), "Cannot read " + path + ".");
    EXPECT_FALSE(preferences.setShowReceivedInFileManager(true));
    // Both setters failed and the getters still give the defaults, so a failed write leaves the
    // values held in memory unchanged.
    EXPECT_TRUE(preferences.notifyAboutTransfers());
    EXPECT_FALSE(preferences.showReceivedInFileManager());
}

}  // namespace
}  // namespace twn::ui
