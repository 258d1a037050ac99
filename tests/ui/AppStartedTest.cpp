/*
 * Checks appHasStarted and markAppStarted, which keep an appHasStarted flag in the [General] group
 * of tarnwick.ini inside the Places data folder. The read cases show that only a single true or 1
 * counts as started. The write cases show that marking creates missing folders, keeps keys it does
 * not own, can be repeated, and fails quietly when the folder cannot be written.
 */
#include "ui/launch/AppStarted.hpp"

#include "support/TempFolder.hpp"
#include "support/Unprivileged.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

void writeAppStartedFile(const std::string& path, const std::string& text) {
    // Binary mode with trunc writes the text exactly as given and replaces any earlier content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readAppStartedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file byte for byte; if the file cannot be opened, the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppStartedTest, OnlyATrueValueCountsAsStarted) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file at all
        bool started;
    };
    // Anything other than a lone true or 1 under [General] reads as not started: a list, other
    // words, another key or another group.
    const Case cases[] = {
        {"no file", nullptr, false},
        {"empty file", "", false},
        {"true", "[General]\nappHasStarted=true\n", true},
        {"one", "[General]\nappHasStarted=1\n", true},
        {"false", "[General]\nappHasStarted=false\n", false},
        {"mistyped", "[General]\nappHasStarted=yes please\n", false},
        {"a list", "[General]\nappHasStarted=true, true\n", false},
        {"other key only", "[General]\nsomethingElse=true\n", false},
        {"in another group", "[Other]\nappHasStarted=true\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const Places places(folder.path(), true);
        // With nullptr no file is written, so the folder stays empty.
        if (c.text != nullptr) writeAppStartedFile(folder / "tarnwick.ini", c.text);
        EXPECT_EQ(appHasStarted(places), c.started);
    }
}

TEST(AppStartedTest, MarkingSetsTheKeyKeepsTheFileOthersWroteAndMakesAMissingFolder) {
    test::TempFolder folder;
    const Places places(folder / "data/Tarnwick", true);
    markAppStarted(places);
    EXPECT_TRUE(appHasStarted(places));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "data/Tarnwick/tarnwick.ini"));

    // Overwriting the file with false and an extra key checks that marking resets the flag while
    // keeping other keys. Marking twice checks that repeating it does no harm.
    writeAppStartedFile(folder / "data/Tarnwick/tarnwick.ini", "[General]\nappHasStarted=false\nkept=1\n");
    markAppStarted(places);
    markAppStarted(places);
    EXPECT_TRUE(appHasStarted(places));
    const std::string text = readAppStartedFile(folder / "data/Tarnwick/tarnwick.ini");
    EXPECT_NE(text.find("appHasStarted=true"), std::string::npos) << text;
    EXPECT_NE(text.find("kept=1"), std::string::npos) << text;
}

TEST(AppStartedTest, AFileThatCannotBeWrittenLeavesTheAppNotStartedWithoutThrowing) {
    test::TempFolder folder;
    namespace fs = std::filesystem;
    // The folder is opened for everyone to read and enter, then the owner's write bit is removed,
    // so no user without privileges can create files in it.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder.path(), fs::perms::owner_write, fs::perm_options::remove);
    const Places places(folder.path(), true);
    // Runs as another user so that root's privileges cannot get past the permissions.
    // markAppStarted must not throw, and the flag must stay unset.
    const auto held = test::asUnprivileged([&] {
        markAppStarted(places);
        return !appHasStarted(places);
    });
    // An empty result means no unprivileged account was available to run as.
    ASSERT_TRUE(held.has_value()) << "no unprivileged user to run as";
    EXPECT_TRUE(*held);
}

}  // namespace
}  // namespace twn::ui
