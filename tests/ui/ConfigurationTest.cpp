/*
 * Checks how Configuration::read picks the data and download folders and parses the settings file,
 * using a throwaway XDG tree built in a temporary folder for each case. Every case runs read with
 * a CapturedLog. A good setup must log nothing, and each problem with the file must be gathered
 * into one log line that also becomes configuration.problem. Unreadable, oversized or forbidden
 * files leave the defaults, and a missing home folder makes read throw unless both folders are
 * named directly.
 */
#include "ui/launch/Configuration.hpp"

#include "support/TempFolder.hpp"
#include "support/Unprivileged.hpp"
#include "ui/launch/SystemLog.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

// Creates any missing parent folders first, so a case can place a file anywhere under the tree.
// Binary mode keeps CR bytes and the byte order mark exactly as written.
void configTestWrite(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

/// Every occurrence of "ROOT" replaced by the temporary folder, so that a case can name absolute paths.
std::string configTestRooted(std::string text, const std::string& root) {
    // Each new search starts past the inserted root, not from the start. This stops a root path
    // that itself holds "ROOT" from being replaced again in an endless loop.
    for (auto at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at + root.size())) {
        text.replace(at, 4, root);
    }
    return text;
}

/// A temporary XDG tree: the home folder, and XDG_CONFIG_HOME and XDG_DATA_HOME beside it.
struct ConfigTestTree {
    test::TempFolder root;
    // Per the case names, dataDirectory and downloadDirectory carry TARNWICK_DATA_DIR and
    // TARNWICK_DOWNLOAD_DIR. Both start unset, so only the XDG tree decides unless a case sets
    // them.
    Configuration::Environment environment{
        .home = root / "home",
        .xdgConfigHome = root / "config",
        .xdgDataHome = root / "data",
        .dataDirectory = std::nullopt,
        .downloadDirectory = std::nullopt,
    };
    // The file sits at tarnwick/tarnwick.conf under the XDG config home set above.
    [[nodiscard]] std::string file() const { return root / "config/tarnwick/tarnwick.conf"; }
};

// Any byte below 0x20, or the 0x7F byte, counts as a control byte. The unsigned cast keeps bytes
// at 0x80 and above from reading as negative and being flagged.
bool configTestHasControlBytes(const std::string& line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

TEST(ConfigurationTest, FoldersComeFromTheVariablesThenTheFileThenTheXdgTree) {
    struct Case {
        const char* name;
        std::function<void(Configuration::Environment&)> adjust;
        /// Where, under the temporary folder, the file and user-dirs.dirs are put.
        std::string configHome;
        std::optional<std::string> file;
        std::optional<std::string> userDirs;
        std::string expectedData;
        std::string expectedDownloads;
    };
    // A no-op adjustment, for cases that use the environment exactly as the tree builds it.
    const auto keep = [](Configuration::Environment&) {};
    // Expected folders are relative to the temporary folder. The download folder comes from
    // XDG_DOWNLOAD_DIR in user-dirs.dirs with $HOME expanded, else home/Downloads. The data folder
    // comes from the file's DataFolder, else tarnwick under the XDG data home, else
    // home/.local/share/tarnwick. Worked: dataDirectory home/../from-env/ yields home/../from-env,
    // so the trailing slash goes but .. is kept as written.
    const Case cases[] = {
        {"an empty tree gives the defaults", keep, "config", std::nullopt, std::nullopt, "data/tarnwick",
         "home/Downloads"},
        {"user-dirs names the download folder", keep, "config", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n",
         "data/tarnwick", "home/Incoming"},
        {"the file names the data folder", keep, "config", "DataFolder=ROOT/elsewhere\n", std::nullopt, "elsewhere",
         "home/Downloads"},
        {"TARNWICK_DATA_DIR wins over the file", [](auto& e) { e.dataDirectory = *e.home + "/../from-env/"; }, "config",
         "DataFolder=ROOT/elsewhere\n", std::nullopt, "home/../from-env", "home/Downloads"},
        {"TARNWICK_DOWNLOAD_DIR wins over user-dirs", [](auto& e) { e.downloadDirectory = *e.home + "/../incoming"; },
         "config", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", "data/tarnwick", "home/../incoming"},
        {"without XDG homes the home folder's own",
         [](auto& e) {
             e.xdgConfigHome.reset();
             e.xdgDataHome.reset();
         },
         "home/.config", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", "home/.local/share/tarnwick",
         "home/Incoming"},
        {"without XDG_CONFIG_HOME the file is under the home folder", [](auto& e) { e.xdgConfigHome.reset(); },
         "home/.config", "DataFolder=ROOT/elsewhere\n", std::nullopt, "elsewhere", "home/Downloads"},
        {"relative and empty values count as unset",
         [](auto& e) {
             e.xdgConfigHome = "config";
             e.xdgDataHome = "";
             e.dataDirectory = "data";
             e.downloadDirectory = "downloads";
         },
         "home/.config", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", "home/.local/share/tarnwick",
         "home/Incoming"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigTestTree tree;
        const std::string& root = tree.root.path();
        c.adjust(tree.environment);
        if (c.file) {
            // The file is written under the case's configHome, so a case that drops
            // XDG_CONFIG_HOME checks that the file is looked for in home/.config.
            configTestWrite(tree.root / (c.configHome + "/tarnwick/tarnwick.conf"), configTestRooted(*c.file, root));
        }
        if (c.userDirs) configTestWrite(tree.root / (c.configHome + "/user-dirs.dirs"), *c.userDirs);
        CapturedLog log;

        const auto configuration = Configuration::read(tree.environment, log);

        EXPECT_EQ(configuration.places.container(), tree.root / c.expectedData);
        EXPECT_EQ(configuration.receivedFiles, tree.root / c.expectedDownloads);
        // No case here sets UsesSecretService, so it stays at its default of true.
        EXPECT_TRUE(configuration.places.identityInSecretService());
        EXPECT_FALSE(configuration.version.empty());
        // A good tree must log nothing; on failure the first logged line is printed.
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
}

TEST(ConfigurationTest, TheFileIsReadAsDataAndWhatIsIgnoredCostsOneLogLine) {
    struct Case {
        const char* name;
        std::string text;
        bool expectedSecretService;
        /// Relative to the temporary folder; none for the default data folder.
        std::optional<std::string> expectedData;
        /// Empty: no log line; else the one line holds each of these.
        std::vector<std::string> logged;
    };
    // Twenty unknown keys, Key0 to Key19, are more bad parts than the single log line names one by
    // one.
    std::string twentyUnknown;
    for (int i = 0; i < 20; ++i) twentyUnknown += "Key" + std::to_string(i) + "=1\n";
    // Each logged entry is a fragment of the one line, not the whole line. Words for true and
    // false match in any case, and an unknown word is logged and keeps the value set before it.
    // Worked: with twenty unknown keys the line names "Key7" and ends "and 12 more", so eight keys
    // are named before the count. A 300-character key is cut to 64 characters plus "...", and a
    // control byte inside a key shows as ?.
    const Case cases[] = {
        {"true", "UsesSecretService=true\n", true, std::nullopt, {}},
        {"false", "UsesSecretService=false\n", false, std::nullopt, {}},
        {"other words, any case", "UsesSecretService=NO\n", false, std::nullopt, {}},
        {"off", "UsesSecretService=Off", false, std::nullopt, {}},
        {"zero", "UsesSecretService=0", false, std::nullopt, {}},
        {"yes", "UsesSecretService=YES", true, std::nullopt, {}},
        {"missing key", "# nothing here\n", true, std::nullopt, {}},
        {"empty file", "", true, std::nullopt, {}},
        {"odd value",
         "UsesSecretService=maybe\n",
         true,
         std::nullopt,
         {"UsesSecretService \"maybe\" is neither true nor false"}},
        {"empty value", "UsesSecretService=\n", true, std::nullopt, {"UsesSecretService \"\""}},
        {"the last entry counts", "UsesSecretService=false\nUsesSecretService=on\n", true, std::nullopt, {}},
        {"an odd later value keeps the earlier",
         "UsesSecretService=false\nUsesSecretService=odd\n",
         false,
         std::nullopt,
         {"\"odd\""}},
        {"the General group", "[General]\nUsesSecretService=false\n", false, std::nullopt, {}},
        {"another group is not read",
         "[Other]\nUsesSecretService=false\n",
         true,
         std::nullopt,
         {"unknown key \"Other/UsesSecretService\""}},
        {"the key's first name still counts", "UsesKeychain=false\n", false, std::nullopt, {}},
        {"either name, the last entry counts", "UsesKeychain=false\nUsesSecretService=yes\n", true, std::nullopt, {}},
        {"keys are case-sensitive",
         "usesSecretService=false\n",
         true,
         std::nullopt,
         {"unknown key \"usesSecretService\""}},
        {"unknown key beside a good one",
         "Colour=blue\nUsesSecretService=false\n",
         false,
         std::nullopt,
         {"unknown key \"Colour\""}},
        {"blanks, CRLF, byte order mark, trailing slash",
         "\xEF\xBB\xBF  DataFolder = ROOT/mine/  \r\n",
         true,
         "mine",
         {}},
        {"comments are whole lines; a value may hold # and ;",
         "# a\n; b\n\nDataFolder=ROOT/a#b;c\n",
         true,
         "a#b;c",
         {}},
        {"a data folder in double quotes, as INI writers put it", "DataFolder=\"ROOT/my tw\"\n", true, "my tw", {}},
        {"in single quotes", "DataFolder='ROOT/mine'\n", true, "mine", {}},
        {"a backslash keeps a quote or a backslash in double quotes",
         "DataFolder=\"ROOT/a\\\"b\\\\c\\d\"\n",
         true,
         "a\"b\\c\\d",
         {}},
        {"a quoted word", "UsesSecretService=\"false\"\n", false, std::nullopt, {}},
        {"one quote alone is part of the value",
         "DataFolder=\"ROOT/mine\n",
         true,
         std::nullopt,
         {"is not an absolute path"}},
        {"relative data folder",
         "DataFolder=relative/data\n",
         true,
         std::nullopt,
         {"DataFolder \"relative/data\" is not an absolute path"}},
        {"home shorthand is not expanded", "DataFolder=~/data\n", true, std::nullopt, {"\"~/data\""}},
        {"a line without =", "UsesSecretService=false\njust words\n", false, std::nullopt, {"line 2 is not Key=Value"}},
        {"every bad part in the one line",
         "A=1\nUsesSecretService=perhaps\nDataFolder=x\n",
         true,
         std::nullopt,
         {"unknown key \"A\"", "\"perhaps\"", "DataFolder \"x\""}},
        {"many bad parts are counted", twentyUnknown, true, std::nullopt, {"\"Key7\"", "and 12 more"}},
        {"a long key is cut",
         std::string(300, 'K') + "=1\n",
         true,
         std::nullopt,
         {"unknown key \"" + std::string(64, 'K') + "...\""}},
        {"control bytes do not reach the log",
         "Bad\x1b[31mKey=1\nDataFolder=\x7f\n",
         true,
         std::nullopt,
         {"Bad?[31mKey"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigTestTree tree;
        // Each ROOT in the text becomes the tree's own path, so DataFolder can be absolute yet
        // still land inside the temporary folder.
        configTestWrite(tree.file(), configTestRooted(c.text, tree.root.path()));
        CapturedLog log;

        const auto configuration = Configuration::read(tree.environment, log);

        EXPECT_EQ(configuration.places.identityInSecretService(), c.expectedSecretService);
        // Without an expected folder the default data/tarnwick applies, including when a
        // DataFolder value was rejected.
        EXPECT_EQ(configuration.places.container(), tree.root / c.expectedData.value_or("data/tarnwick"));
        EXPECT_EQ(configuration.file, tree.file());
        const auto lines = log.lines();
        if (c.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(configuration.problem, std::nullopt);
            continue;
        }
        // Every problem in the file is gathered into exactly one line rather than one line each.
        ASSERT_EQ(lines.size(), 1u);
        // The user is told too, where they look, in the same words.
        EXPECT_EQ(configuration.problem, lines[0]);
        // The line names the file's full path, so the user can find the file.
        EXPECT_NE(lines[0].find(tree.file()), std::string::npos) << lines[0];
        for (const auto& part : c.logged) EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
        EXPECT_FALSE(configTestHasControlBytes(lines[0])) << lines[0];
    }
}

TEST(ConfigurationTest, AFileThatCannotBeReadLeavesTheDefaultsAndOneLogLine) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> make;
        std::string reason;
    };
    // Each case makes the path unusable in its own way. The reason is the text expected after "it
    // is" in the log line.
    const Case cases[] = {
        {"a folder at its path", [](const auto& file) { std::filesystem::create_directories(file); },
         "not a regular file"},
        {"a FIFO at its path",
         [](const auto& file) {
             std::filesystem::create_directories(std::filesystem::path(file).parent_path());
             // Opening a FIFO for reading blocks until a writer appears, so read must turn it away
             // by its type, just as it does a folder.
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         "not a regular file"},
        {"one byte too large",
         [](const auto& file) {
             const std::string line = "UsesSecretService=false\n";
             // line.size() plus MAX_FILE_SIZE minus line.size() plus 1 makes the file exactly
             // MAX_FILE_SIZE + 1 bytes.
             configTestWrite(file, line + std::string(Configuration::MAX_FILE_SIZE - line.size() + 1, '#'));
         },
         "larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigTestTree tree;
        c.make(tree.file());
        CapturedLog log;

        const auto configuration = Configuration::read(tree.environment, log);

        EXPECT_TRUE(configuration.places.identityInSecretService());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "Tarnwick ignored its configuration file " + tree.file() + ": it is " + c.reason);
        EXPECT_EQ(configuration.problem, log.lines()[0]);
    }

    // At the limit it is read.
    ConfigTestTree tree;
    const std::string line = "UsesSecretService=false\n";
    // At exactly MAX_FILE_SIZE bytes the file is read, so the limit is inclusive. The value false
    // proves the file was really parsed.
    configTestWrite(tree.file(), line + std::string(Configuration::MAX_FILE_SIZE - line.size(), '#'));
    CapturedLog log;
    EXPECT_FALSE(Configuration::read(tree.environment, log).places.identityInSecretService());
    EXPECT_TRUE(log.lines().empty());
}

TEST(ConfigurationTest, AFileThatMayNotBeReadLeavesTheDefaultsAndOneLogLine) {
    ConfigTestTree tree;
    configTestWrite(tree.file(), "UsesSecretService=false\n");
    // As root the check runs as "nobody", who must be able to reach the file to be refused by it.
    for (const std::string& folder : {tree.root.path(), tree.root / "config", tree.root / "config/tarnwick"}) {
        // Mode 0755 lets any user pass through the folders to the file, so the refusal must come
        // from the file's own mode.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    // Mode 0 denies reading to everyone but root, which is why the check runs unprivileged.
    ASSERT_EQ(::chmod(tree.file().c_str(), 0), 0);

    // asUnprivileged yields nothing when no such user is available, and otherwise what the lambda
    // returned. Both the defaults and the exact log line must hold for it to return true.
    const auto held = test::asUnprivileged([&] {
        CapturedLog log;
        const auto configuration = Configuration::read(tree.environment, log);
        return configuration.places.identityInSecretService() &&
               log.lines() == std::vector<std::string>{"Tarnwick ignored its configuration file " + tree.file() +
                                                       ": Permission denied"};
    });
    if (!held) GTEST_SKIP() << "no unprivileged user to read as";
    EXPECT_TRUE(*held);
}

TEST(ConfigurationTest, WithoutAHomeFolderOnlyTheVariablesCanNameTheFolders) {
    struct Case {
        const char* name;
        Configuration::Environment environment;
        bool starts;
    };
    // A relative HOME counts as no home. XDG homes alone are not enough, because the download
    // folder still needs a home. With both folders named directly, read starts without one.
    const Case cases[] = {
        {"nothing at all", {}, false},
        {"a relative HOME", {.home = "home"}, false},
        {"XDG homes but no download folder", {.xdgConfigHome = "/c", .xdgDataHome = "/d"}, false},
        {"both folders named", {.dataDirectory = "/d", .downloadDirectory = "/e"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        if (c.starts) {
            EXPECT_EQ(Configuration::read(c.environment, log).places.container(), "/d");
            continue;
        }
        // Any other exception type escapes and fails the test. A runtime_error must mention "no
        // home folder".
        try {
            (void)Configuration::read(c.environment, log);
            ADD_FAILURE() << "started without a home folder";
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find("no home folder"), std::string::npos) << failure.what();
        }
    }
}

}  // namespace
}  // namespace twn::ui
