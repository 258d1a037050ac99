/*
 * Tests the class that adds a "send with this program" entry to file managers. It writes a hidden
 * desktop entry and entries for the file managers it knows into an XDG data folder. Each file is
 * stamped, so a later install can tell its own unchanged files from files a user changed or from
 * someone else's. `IntegrationTree` ties an integration to a temporary folder, with a default file
 * manager and an installed set that each test controls. The tests check what install writes and
 * refuses, when `isInstalled` holds, how the program path is quoted, that the written script
 * really runs, and how the default file manager is asked of xdg-mime without blocking the Qt
 * thread.
 */
#include "tray/FileManagerIntegration.hpp"

#include "support/TempFolder.hpp"
#include "ui/QtTestApplication.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using FileManager = FileManagerIntegration::FileManager;

// Makes the Qt application at static initialisation, before any test needs the event loop.
[[maybe_unused]] const bool integrationTestApplication = (test::QtTestApplication::ensure(), true);

QByteArray integrationRead(const QString& path) {
    QFile file(path);
    // A file that cannot be opened, such as a folder, reads as an empty array.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void integrationWrite(const QString& path, const QByteArray& contents) {
    // Parent folders are made first, and the file is truncated, so the contents replace anything
    // that was there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

/// An integration writing into a temporary XDG data folder, with the default file manager and the
/// installed ones as the test says.
struct IntegrationTree {
    // The lambdas read `defaultId` and `installed` each time they are called. A test can change
    // either member after construction, and the integration sees the new value.
    explicit IntegrationTree(QString program = QStringLiteral("/opt/tarnwick/bin/tarnwick-share"))
        : integration({.program = std::move(program),
                       .dataHome = QString::fromStdString(folder.path()) + QStringLiteral("/data"),
                       .defaultFileManager = [this] { return defaultId; },
                       .installed =
                           [this](FileManager fileManager) {
                               return std::find(installed.begin(), installed.end(), fileManager) != installed.end();
                           }}) {}

    test::TempFolder folder;
    QString defaultId = QStringLiteral("org.gnome.Nautilus.desktop");
    std::vector<FileManager> installed;
    // Declared last, so it is built after `folder`, whose path its options read in the
    // constructor.
    FileManagerIntegration integration;
};

TEST(FileManagerIntegrationTest, InstallWritesTheEntriesOfTheFileManagersFoundAndIsSeenAtOnce) {
    IntegrationTree tree;
    tree.installed = {FileManager::Dolphin};
    FileManagerIntegration& integration = tree.integration;
    // Nothing has been written yet.
    EXPECT_FALSE(integration.isInstalled());

    ASSERT_TRUE(integration.install());
    EXPECT_TRUE(integration.isInstalled());

    const QByteArray entry = integrationRead(integration.desktopEntryPath());
    // The program path is quoted, followed by %F so the file manager passes the chosen files.
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/tarnwick/bin/tarnwick-share\" %F\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nNoDisplay=true\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // The entry as written carries a valid stamp.
    EXPECT_TRUE(FileManagerIntegration::unchangedSinceWritten(entry));

    struct Expected {
        FileManager fileManager;
        bool written;
        bool executable;
    };
    // Nautilus is written because it is the default, Dolphin because it is in `installed`, and
    // Nemo is neither, so it is not written.
    const Expected expected[] = {{FileManager::Nautilus, true, true},  // the default, found or not
                                 {FileManager::Dolphin, true, true},   // found
                                 {FileManager::Nemo, false, false}};   // neither
    for (const Expected& e : expected) {
        SCOPED_TRACE(static_cast<int>(e.fileManager));
        const QFileInfo info(integration.entryPath(e.fileManager));
        EXPECT_EQ(info.exists(), e.written);
        if (!e.written) continue;
        // Entries must run for their owner and be writable by no one else.
        EXPECT_EQ(info.permissions().testFlag(QFileDevice::ExeOwner), e.executable);
        EXPECT_FALSE(info.permissions().testFlag(QFileDevice::WriteOther));
        // Each written file is exactly its entry text with the stamp added.
        EXPECT_EQ(integrationRead(info.filePath()),
                  FileManagerIntegration::stamped(integration.entryText(e.fileManager)));
    }
    // The Nautilus entry is a shell script.
    EXPECT_TRUE(integrationRead(integration.entryPath(FileManager::Nautilus)).startsWith("#!/bin/sh\n"));

    tree.defaultId = QStringLiteral("nemo.desktop");
    // Changing the default to a known file manager whose entry was not written makes the
    // integration count as off.
    EXPECT_FALSE(integration.isInstalled()) << "the default file manager's own entry is missing";
    tree.defaultId = QStringLiteral("pcmanfm.desktop");
    // A default it does not know needs only the desktop entry.
    EXPECT_TRUE(integration.isInstalled()) << "an unknown file manager has the desktop entry alone";
}

TEST(FileManagerIntegrationTest, AFileTheUserChangedIsLeftAloneAndOneOfOursIsBroughtUpToDate) {
    IntegrationTree tree;
    ASSERT_TRUE(tree.integration.install());
    const QString script = tree.integration.entryPath(FileManager::Nautilus);
    QByteArray changed = integrationRead(script);
    // The edit makes the file no longer match its stamp.
    changed.replace("exec ", "exec nice ");
    integrationWrite(script, changed);

    // A second integration with another program path over the same data folder, with every file
    // manager installed.
    FileManagerIntegration elsewhere({.program = QStringLiteral("/usr/local/bin/tarnwick-share"),
                                      .dataHome = QString::fromStdString(tree.folder.path()) + QStringLiteral("/data"),
                                      .defaultFileManager = [] { return QStringLiteral("nautilus.desktop"); },
                                      .installed = [](FileManager) { return true; }});
    ASSERT_TRUE(elsewhere.install());
    // The changed script is left byte for byte.
    EXPECT_EQ(integrationRead(script), changed);
    EXPECT_TRUE(elsewhere.isInstalled()) << "ours, as the user changed it, still counts";
    // Dolphin had no file before, so it is written with the new program.
    const QByteArray dolphin = integrationRead(elsewhere.entryPath(FileManager::Dolphin));
    EXPECT_TRUE(dolphin.contains("Exec=\"/usr/local/bin/tarnwick-share\" %F")) << dolphin.toStdString();

    // Ours, unchanged since written, follows the program when it moves.
    IntegrationTree again;
    again.installed = {FileManager::Nemo};
    ASSERT_TRUE(again.integration.install());
    FileManagerIntegration later(
        {.program = QStringLiteral("/srv/tarnwick-share"),
         .dataHome = QString::fromStdString(again.folder.path()) + QStringLiteral("/data"),
         .defaultFileManager = [] { return QString(); },
         .installed = [](FileManager fileManager) { return fileManager == FileManager::Nemo; }});
    ASSERT_TRUE(later.install());
    EXPECT_TRUE(integrationRead(later.entryPath(FileManager::Nemo)).contains("Exec=\"/srv/tarnwick-share\" %F"));
    EXPECT_TRUE(integrationRead(later.desktopEntryPath()).contains("Exec=\"/srv/tarnwick-share\" %F"));
}

// Someone else's file in an entry's place runs their program, not ours: it is not called on, and
// adding says why nothing was added, while leaving it as it is.
TEST(FileManagerIntegrationTest, AnEntryThatIsNotOursIsLeftUntouchedSaidAndNotCountedAsOn) {
    enum class Place { DesktopEntry, DefaultsEntry };
    enum class Kind { Unstamped, StampedElsewhere, Unreadable, LongerThanAnEntry };
    struct Case {
        const char* name;
        Place place;
        Kind kind;
    };
    const Case cases[] = {
        {"an unstamped desktop entry", Place::DesktopEntry, Kind::Unstamped},
        {"an unreadable desktop entry", Place::DesktopEntry, Kind::Unreadable},
        {"an unstamped script of the default file manager", Place::DefaultsEntry, Kind::Unstamped},
        {"an unreadable script of the default file manager", Place::DefaultsEntry, Kind::Unreadable},
        {"a stamp that is not a line of its own", Place::DefaultsEntry, Kind::StampedElsewhere},
        {"a file longer than any entry", Place::DesktopEntry, Kind::LongerThanAnEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntegrationTree tree;
        FileManagerIntegration& integration = tree.integration;
        const QString path = c.place == Place::DesktopEntry ? integration.desktopEntryPath()
                                                            : integration.entryPath(FileManager::Nautilus);
        // A script that runs another program.
        QByteArray foreign = "#!/bin/sh\nexec /usr/bin/other-sender \"$@\"\n";
        if (c.kind == Kind::StampedElsewhere)
            foreign += "echo '" + QByteArray(FileManagerIntegration::CHECKSUM_PREFIX) + "'\n";
        // Adds 64 KiB of padding.
        if (c.kind == Kind::LongerThanAnEntry) foreign += QByteArray(64 * 1024, '#');
        if (c.kind == Kind::Unreadable) {
            // A folder cannot be read as a file by anyone, root included.
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            integrationWrite(path, foreign);
        }

        // Even before install, the foreign file keeps the integration off.
        EXPECT_FALSE(integration.isInstalled()) << "it runs another program";
        const ui::FileChange added = integration.install();
        EXPECT_FALSE(added.made);
        // The failure names the path that holds someone else's file.
        EXPECT_EQ(added.failure, FileManagerIntegration::notOursText(path));
        // The file is left as it was, and the folder is left as a folder.
        if (c.kind == Kind::Unreadable) {
            EXPECT_TRUE(QFileInfo(path).isDir());
        } else {
            EXPECT_EQ(integrationRead(path), foreign);
        }
        EXPECT_FALSE(integration.isInstalled());
        // The other entry, free of anyone's file, is written all the same.
        const QString other = c.place == Place::DesktopEntry ? integration.entryPath(FileManager::Nautilus)
                                                             : integration.desktopEntryPath();
        // The entry not taken by the foreign file is written with a valid stamp.
        EXPECT_TRUE(FileManagerIntegration::unchangedSinceWritten(integrationRead(other)));
    }
}

TEST(FileManagerIntegrationTest, TheProgramPathIsQuotedForEveryReader) {
    struct Case {
        const char* path;
        const char* exec;
        const char* shell;
    };
    // Shell quoting wraps the path in single quotes and writes each ' as '\'' (close, escaped
    // quote, reopen). Exec quoting wraps the path in double quotes. Each ", $ and backtick gains
    // two backslashes and each backslash becomes four, because the Exec escape is escaped again as
    // a desktop-entry string. % is doubled, so it is not taken as a field code.
    const Case cases[] = {
        {"/opt/t/share", R"("/opt/t/share")", "'/opt/t/share'"},
        {"/home/a b/share", R"("/home/a b/share")", "'/home/a b/share'"},
        {"/x/it's", R"("/x/it's")", R"('/x/it'\''s')"},
        {R"(/x/"q"$HOME`id`)", R"("/x/\\"q\\"\\$HOME\\`id\\`")", R"('/x/"q"$HOME`id`')"},
        {R"(/x/back\slash)", R"("/x/back\\\\slash")", R"('/x/back\slash')"},
        {"/x/100%F", R"("/x/100%%F")", "'/x/100%F'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileManagerIntegration::execArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec));
        EXPECT_EQ(FileManagerIntegration::shellArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.shell));
    }
}

TEST(FileManagerIntegrationTest, TheNautilusScriptRunsTheProgramWithTheFilesWhateverItsPath) {
    test::TempFolder folder;
    // A program path holding a quote, double quotes, $, a backtick and spaces, to test the
    // script's quoting against a real shell.
    const QString program = QString::fromStdString(folder.path()) + QStringLiteral("/it's \"a\" $x `y` dir/send");
    const QString record = QString::fromStdString(folder.path()) + QStringLiteral("/args");
    // The fake program writes each argument it gets on its own line into the file named by
    // TWN_ARGS.
    integrationWrite(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$TWN_ARGS\"\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    FileManagerIntegration integration({.program = program,
                                        .dataHome = QString::fromStdString(folder.path()) + QStringLiteral("/data"),
                                        .defaultFileManager = [] { return QStringLiteral("nautilus.desktop"); },
                                        .installed = [](FileManager) { return false; }});
    ASSERT_TRUE(integration.install());
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TWN_ARGS"), record);
    script.setProcessEnvironment(environment);
    // The script is started directly, through its #!/bin/sh line and its owner-execute permission.
    script.start(integration.entryPath(FileManager::Nautilus),
                 {QStringLiteral("/tmp/a b.txt"), QStringLiteral("$(c)")});
    ASSERT_TRUE(script.waitForFinished(10'000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    EXPECT_EQ(integrationRead(record), QByteArray("/tmp/a b.txt\n$(c)\n"));
}

TEST(FileManagerIntegrationTest, AProgramPathThatCannotBeWrittenSafelyWritesNothing) {
    // A relative path, a path containing a newline and an empty path are each refused.
    for (const char* path : {"relative/tarnwick-share", "/opt/new\nline", ""}) {
        SCOPED_TRACE(path);
        IntegrationTree tree{QString::fromUtf8(path)};
        const ui::FileChange written = tree.integration.install();
        // A FileChange tests false when nothing was made, and its failure says why.
        EXPECT_FALSE(written);
        EXPECT_FALSE(written.failure.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(tree.integration.desktopEntryPath()));
        EXPECT_FALSE(QFileInfo::exists(tree.integration.entryPath(FileManager::Nautilus)));
    }
}

TEST(FileManagerIntegrationTest, AnEntryThatCannotBeWrittenSaysWhereAndTheOthersAreStillWritten) {
    IntegrationTree tree;
    tree.installed = {FileManager::Nemo};
    // A file where the scripts' folder should be: no one can write inside it, root included.
    integrationWrite(QString::fromStdString(tree.folder / "data/nautilus"), "not a folder\n");
    const ui::FileChange written = tree.integration.install();
    EXPECT_FALSE(written);
    // The failure names the folder that could not be created.
    EXPECT_EQ(written.failure.toStdString(),
              "Cannot create the folder " + (tree.folder / "data/nautilus/scripts") + ".");
    // The desktop entry and Nemo's entry are still written despite the failure.
    EXPECT_TRUE(QFileInfo::exists(tree.integration.desktopEntryPath()));
    EXPECT_TRUE(QFileInfo::exists(tree.integration.entryPath(FileManager::Nemo)));
    EXPECT_FALSE(tree.integration.isInstalled()) << "the default file manager's entry is missing";
}

TEST(FileManagerIntegrationTest, TheDefaultFileManagerIsReadFromItsDesktopId) {
    struct Case {
        const char* id;
        std::optional<FileManager> expected;
    };
    // A trailing newline, as command output carries, is still recognised; an unknown or empty id
    // gives no file manager.
    const Case cases[] = {{"org.gnome.Nautilus.desktop", FileManager::Nautilus},
                          {"nautilus.desktop\n", FileManager::Nautilus},
                          {"org.kde.dolphin.desktop", FileManager::Dolphin},
                          {"nemo.desktop", FileManager::Nemo},
                          {"thunar.desktop", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(FileManagerIntegration::fileManagerOf(QString::fromUtf8(c.id)), c.expected);
    }
}

/// What `queryDefaultFileManager` answers; `turned`, if given, tells whether the Qt thread kept
/// turning while it was awaited.
QString integrationQuery(bool* turned = nullptr) {
    // The context object is passed to the query along with the callback.
    QObject context;
    std::optional<QString> answer;
    // Started before the query, so it measures whether the loop turned while the answer was
    // awaited.
    const test::QtLoopTurns turns;
    FileManagerIntegration::queryDefaultFileManager(&context, [&answer](QString id) { answer = std::move(id); });
    // Runs the Qt loop until the callback has set an answer.
    test::runQtUntil([&answer] { return answer.has_value(); });
    if (turned != nullptr) *turned = turns.keptTurning();
    return *answer;
}

TEST(FileManagerIntegrationTest, ASlowOrFailingXdgMimeIsAwaitedWhileTheQtThreadTurns) {
    struct Case {
        const char* name;
        const char* script;
        QString expected;
    };
    // Each script takes a second.
    const Case cases[] = {
        {"slow", "sleep 1\necho nemo.desktop\n", QStringLiteral("nemo.desktop")},
        {"slow and failing", "sleep 1\necho nemo.desktop\nexit 3\n", QString()},
    };
    // PATH is kept so it can be put back after each case.
    const QByteArray path = qgetenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const QString script = QString::fromStdString(folder / "xdg-mime");
        integrationWrite(script, QByteArray("#!/bin/sh\n") + c.script);
        ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // The fake xdg-mime goes first on PATH, so it is the one the query runs.
        qputenv("PATH", QByteArray::fromStdString(folder.path()) + ':' + path);
        bool turned = false;
        const QString answer = integrationQuery(&turned);
        // PATH is restored before the checks, so the next case starts from the real PATH.
        qputenv("PATH", path);
        // A non-zero exit gives an empty answer, even though the script printed a name.
        EXPECT_EQ(answer, c.expected);
        // The loop must have kept turning during the one-second wait.
        EXPECT_TRUE(turned);
    }
}

TEST(FileManagerIntegrationTest, XdgMimeTellsTheDefaultSetInTheUsersOwnFolders) {
    // Skipped where xdg-mime is not installed.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) GTEST_SKIP() << "no xdg-mime";
    test::TempFolder folder;
    const QString root = QString::fromStdString(folder.path());
    // The user's own mimeapps.list sets the default handler for folders.
    integrationWrite(root + QStringLiteral("/config/mimeapps.list"),
                     "[Default Applications]\ninode/directory=org.kde.dolphin.desktop\n");
    // A matching desktop file, so the default points at an application that exists.
    integrationWrite(root + QStringLiteral("/data/applications/org.kde.dolphin.desktop"),
                     "[Desktop Entry]\nType=Application\nName=Files\nExec=true %U\nMimeType=inode/directory;\n");
    const char* names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP",
                           "XDG_CONFIG_DIRS"};
    // Each variable's value, or nullopt if it was unset, so each can be put back exactly.
    std::vector<std::optional<QByteArray>> saved;
    for (const char* name : names)
        saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    // The system data and config folders point at a folder that does not exist, so no default set
    // outside the test's folders can be found.
    qputenv("XDG_DATA_DIRS", (root + QStringLiteral("/none")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (root + QStringLiteral("/none")).toUtf8());
    // Unset, so no desktop-specific mimeapps list is consulted.
    qunsetenv("XDG_CURRENT_DESKTOP");

    const QString answer = integrationQuery();

    // The environment is restored before the checks, so the tests that follow see the original
    // values.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            qputenv(names[i], *saved[i]);
        else
            qunsetenv(names[i]);
    }
    EXPECT_EQ(answer, QStringLiteral("org.kde.dolphin.desktop"));
    // The answer xdg-mime gives maps to Dolphin.
    EXPECT_EQ(FileManagerIntegration::fileManagerOf(answer), FileManager::Dolphin);
}

}  // namespace
}  // namespace twn::tray
