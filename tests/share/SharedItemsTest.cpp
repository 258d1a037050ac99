/*
 * Tests how share arguments are classified, given as paths, URIs, given text or standard input.
 * Each becomes a file, a link, a text, or an unusable item with a reason. It also tests how
 * SharedItems::load gathers them in order, how the command line is parsed, and how standard input
 * is read up to a bound. The fixture fills a temporary folder with sample entries. It hands
 * classify an ItemSources rooted there, whose reader gives its input on the first call and an
 * empty string after that. Each table case runs under SCOPED_TRACE, so a failure names its case.
 */
#include "share/SharedItems.hpp"

#include "support/TempFolder.hpp"
#include "support/Unprivileged.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace twn::share {
namespace {

namespace fs = std::filesystem;
using namespace shared_argument;

/// A folder with a file, a file whose name needs escaping in a URI, a folder, a pipe and a dangling
/// link, all others may enter (a check as an unprivileged user looks at them too).
class SharedItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The owner gets full access, and group and others may read and enter. The unprivileged
        // check below must reach locked.txt through this folder, so without these bits it would be
        // refused at the folder rather than at the file.
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        std::ofstream(folder / "notes.txt") << "hello";
        // The space and the percent sign make this name appear as a%20b%25.txt in a file URI.
        std::ofstream(folder / "a b%.txt") << "spaced";
        fs::create_directory(folder / "photos");
        // A pipe is neither a regular file nor a folder, so it is expected as NotAFile. ASSERT
        // stops the setup if it cannot be made.
        ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
        // The link points at an entry that never exists, and the table expects it as Missing
        // rather than NotAFile.
        fs::create_symlink(folder / "gone", folder / "dangling");
    }

    // The folder is the base for relative paths, so "notes.txt" resolves to folder/notes.txt. The
    // mutable flag lets the reader give the input once; later calls, or a nullopt input, give an
    // empty string.
    [[nodiscard]] ItemSources sources(std::optional<std::string> input = std::nullopt) const {
        return ItemSources{folder.path(), [input, taken = false]() mutable {
                               if (taken || !input) return std::string();
                               taken = true;
                               return *input;
                           }};
    }

    test::TempFolder folder;
};

ClassifiedItem unusable(LeftOutReason reason) {
    // An unusable item carries no value, only its reason.
    return {ItemKind::Unusable, {}, reason};
}

TEST_F(SharedItemsTest, EachArgumentIsAFileALinkATextOrUnusableWithItsReason) {
    struct Case {
        const char* name;
        SharedArgument argument;
        ClassifiedItem expected;
    };
    const std::string notes = folder / "notes.txt";
    // Some rules these cases fix: a file URI host other than none or localhost is OtherComputer.
    // Scheme and host are lowercased while path escapes stay as given. Text that does not parse as
    // a URL is taken as a path and so is Missing. Blank text is kept, and only empty text is
    // Empty.
    const Case cases[] = {
        {"absolute file", PathOrUri{notes}, {ItemKind::File, notes}},
        {"relative file", PathOrUri{"notes.txt"}, {ItemKind::File, notes}},
        {"file URI", PathOrUri{"file://" + notes}, {ItemKind::File, notes}},
        {"file URI of localhost", PathOrUri{"file://localhost" + notes}, {ItemKind::File, notes}},
        {"file URI with escapes",
         PathOrUri{"file://" + folder.path() + "/a%20b%25.txt"},
         {ItemKind::File, folder / "a b%.txt"}},
        {"file URI of another host", PathOrUri{"file://elsewhere" + notes}, unusable(LeftOutReason::OtherComputer)},
        {"file URI of a missing file", PathOrUri{"file://" + folder.path() + "/missing.txt"},
         unusable(LeftOutReason::Missing)},
        {"folder", PathOrUri{folder / "photos"}, unusable(LeftOutReason::Folder)},
        {"folder as URI", PathOrUri{"file://" + folder.path() + "/photos"}, unusable(LeftOutReason::Folder)},
        {"missing file", PathOrUri{"missing.txt"}, unusable(LeftOutReason::Missing)},
        {"pipe", PathOrUri{folder / "pipe"}, unusable(LeftOutReason::NotAFile)},
        {"dangling link", PathOrUri{folder / "dangling"}, unusable(LeftOutReason::Missing)},
        {"empty argument", PathOrUri{""}, unusable(LeftOutReason::Empty)},
        {"http URL", PathOrUri{"http://example.org/a?b=c"}, {ItemKind::Link, "http://example.org/a?b=c"}},
        {"https URL with capitals",
         PathOrUri{"HTTPS://Example.org/a%20b"},
         {ItemKind::Link, "https://example.org/a%20b"}},
        {"mailto", PathOrUri{"mailto:ada@example.org"}, {ItemKind::Link, "mailto:ada@example.org"}},
        {"not a URL", PathOrUri{"http://exa mple.org"}, unusable(LeftOutReason::Missing)},
        {"URL with a raw space", PathOrUri{"https://example.org/a b"}, unusable(LeftOutReason::Missing)},
        {"text", GivenText{"grüße\nline two"}, {ItemKind::Text, "grüße\nline two"}},
        {"blank text is a text", GivenText{" "}, {ItemKind::Text, " "}},
        {"empty text", GivenText{""}, unusable(LeftOutReason::Empty)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClassifiedItem item = classify(c.argument, sources());
        // Comparing names rather than enum values makes a failing case print readable kinds and
        // reasons.
        EXPECT_EQ(toString(item.kind), std::string(toString(c.expected.kind)));
        EXPECT_EQ(item.value, c.expected.value);
        EXPECT_EQ(toString(item.reason), std::string(toString(c.expected.reason)));
    }
}

TEST_F(SharedItemsTest, StandardInputIsATextForTheFirstDashOnly) {
    const ItemSources given = sources("from a pipe\n");
    // The same sources serve all three calls here, so the second dash finds the input already
    // taken and yields a default, empty item.
    EXPECT_EQ(classify(StandardInput{}, given), (ClassifiedItem{ItemKind::Text, "from a pipe\n"}));
    EXPECT_EQ(classify(StandardInput{}, given), ClassifiedItem{}) << "standard input is read once";
    EXPECT_EQ(classify(StandardInput{}, sources("")), ClassifiedItem{}) << "empty input";
}

TEST_F(SharedItemsTest, AFileThisUserMayNotReadIsUnusable) {
    const std::string locked = folder / "locked.txt";
    std::ofstream(locked) << "secret";
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    const ItemSources given = sources();
    // asUnprivileged gives nullopt when no unprivileged user exists. That case fails rather than
    // passing silently. The file's mode of 0600 keeps that user out both by path and by URI.
    const auto held = test::asUnprivileged([&] {
        return classify(PathOrUri{locked}, given) == unusable(LeftOutReason::Unreadable) &&
               classify(PathOrUri{"file://" + locked}, given) == unusable(LeftOutReason::Unreadable);
    });
    ASSERT_TRUE(held.has_value()) << "no unprivileged user to run as";
    EXPECT_TRUE(*held);
}

TEST_F(SharedItemsTest, LoadKeepsTheOrderOfFilesAndTextsAndCountsWhatIsLeftOut) {
    const std::vector<SharedArgument> arguments{
        PathOrUri{"notes.txt"}, GivenText{"first"}, PathOrUri{"missing"},      StandardInput{},
        PathOrUri{"photos"},    StandardInput{},    PathOrUri{"https://a.b/"}, PathOrUri{"a b%.txt"},
    };
    // Traced: the files are notes.txt and "a b%.txt" in argument order. The texts are "first",
    // then "piped" from the first dash, then the https link, which lands among the texts. The
    // missing file, the folder and the second dash make the three left out, each recorded as
    // written, with the dash as "-".
    const SharedItems::Loaded loaded = SharedItems::load(arguments, sources("piped"));
    EXPECT_EQ(loaded.items.files, (std::vector<std::string>{folder / "notes.txt", folder / "a b%.txt"}));
    EXPECT_EQ(loaded.items.texts, (std::vector<std::string>{"first", "piped", "https://a.b/"}));
    EXPECT_EQ(loaded.unreadable, 3) << "the missing file, the folder and the second dash";
    EXPECT_EQ(loaded.leftOut, (std::vector<LeftOutItem>{{"missing", LeftOutReason::Missing},
                                                        {"photos", LeftOutReason::Folder},
                                                        {"-", LeftOutReason::Empty}}));
    // Loading no arguments gives an empty set of items.
    EXPECT_TRUE(SharedItems::load({}, sources()).items.empty());
}

TEST(SharedItemsCommandLineTest, OptionsArePathsTextsAndStandardInputOrAUsageError) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<SharedArgument> expected;
        bool usageError;
        bool help = false;
    };
    // --text takes the next argument verbatim, even an empty one or one shaped like an option.
    // After "--" every argument is a path. A missing value or an unknown option gives a usage
    // error and no arguments. Help keeps the arguments parsed before it.
    const Case cases[] = {
        {"nothing", {}, {}, false},
        {"paths and URIs",
         {"a.txt", "file:///b", "https://c"},
         {PathOrUri{"a.txt"}, PathOrUri{"file:///b"}, PathOrUri{"https://c"}},
         false},
        {"text", {"--text", "hello", "a"}, {GivenText{"hello"}, PathOrUri{"a"}}, false},
        {"text that looks like an option", {"--text", "--text"}, {GivenText{"--text"}}, false},
        {"empty text", {"--text", ""}, {GivenText{""}}, false},
        {"dash", {"-", "a"}, {StandardInput{}, PathOrUri{"a"}}, false},
        {"after double dash",
         {"--", "-a", "--text", "-"},
         {PathOrUri{"-a"}, PathOrUri{"--text"}, PathOrUri{"-"}},
         false},
        {"text without its value", {"a", "--text"}, {}, true},
        {"unknown option", {"--verbose", "a"}, {}, true},
        {"unknown short option", {"-v"}, {}, true},
        {"help", {"a", "--help"}, {PathOrUri{"a"}}, false, true},
        {"short help", {"-h"}, {}, false, true},
        {"a file named like the help", {"--", "--help"}, {PathOrUri{"--help"}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.arguments, c.expected);
        EXPECT_EQ(!line.usageError.empty(), c.usageError) << line.usageError;
        EXPECT_EQ(line.help, c.help);
        // Where the line parses, asksForHelp must agree with parse's help flag.
        if (!c.usageError) {
            EXPECT_EQ(CommandLine::asksForHelp(c.arguments), c.help);
        }
    }
    // Before the window system's own options are taken out, as the program asks first.
    EXPECT_TRUE(CommandLine::asksForHelp({"-platform", "offscreen", "--help"}));
    // Here "-h" is the value of --text, not a request for help.
    EXPECT_FALSE(CommandLine::asksForHelp({"--text", "-h"}));
    EXPECT_TRUE(CommandLine::parse({"a", "-"}).readsStandardInput());
    // A dash after "--" is a path, so no standard input is read.
    EXPECT_FALSE(CommandLine::parse({"a", "--", "-"}).readsStandardInput());
}

TEST(SharedItemsStandardInputTest, ReadingStopsOneByteAfterTheLimitSoATooLongTextStaysTooLong) {
    struct Case {
        const char* name;
        std::size_t written;
        std::size_t expected;
    };
    // With a limit of 100, reading stops at 101 bytes. So 100000 written bytes come back as 101,
    // which is still over the limit.
    const Case cases[] = {{"empty", 0, 0}, {"below", 99, 99}, {"at the limit", 100, 100}, {"beyond", 100'000, 101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const std::string path = folder / "input";
        std::ofstream(path, std::ios::binary) << std::string(c.written, 'x');
        // readStandardInput reads from any descriptor, here a file's.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(readStandardInput(fd, 100), std::string(c.expected, 'x'));
        ::close(fd);
    }
}

}  // namespace
}  // namespace twn::share
