/*
 * Tests SingleInstance, with which the first process to claim a runtime folder holds a lock file
 * and listens on a local socket there. Later processes are refused and can only send one-line
 * words or ask for a status. Each fixture test gets a new TempFolder whose "tarnwick" subfolder is
 * the runtime folder. The tests claim a first instance, watch its signals with QSignalSpy, and let
 * tellAndWait turn the event loop until a signal count rises. Raw QLocalSocket clients probe the
 * line rules, the connection limit and the idle limit. fork checks recovery from a holder that
 * died, and a table checks which folder modes, types and owners allow a claim.
 */
#include "ui/launch/SingleInstance.hpp"

#include "support/TempFolder.hpp"

#include <QApplication>
#include <QLocalSocket>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

/// The event loop the local sockets need, made before the first test unless another test file of
/// this program made one already.
class SingleInstanceTestApplication final : public ::testing::Environment {
public:
    // Makes an application only when none exists yet, so it can share the program with the other
    // ui test files' environment; TearDown releases only what was made here.
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    // QApplication keeps references to argc and argv, so they live as members for as long as the
    // application does.
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

// Registered during static initialisation; gtest takes ownership of the environment and runs its
// SetUp before the first test.
[[maybe_unused]] const auto* const singleInstanceTestApplication =
    ::testing::AddGlobalTestEnvironment(new SingleInstanceTestApplication);

/// Runs the event loop until `done`, however long that takes: a hang is the test program's time-out.
void instanceProcessUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Gives the permission bits plus the setuid, setgid and sticky bits of the path itself, since
// lstat does not follow a link. A missing path gives 0.
unsigned instanceModeOf(const std::string& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) return 0;
    return facts.st_mode & 07777;
}

// Uses lstat, so a link counts as existing even when its target does not.
bool instanceFileExists(const std::string& path) {
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) == 0;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    /// The runtime folder, not made yet.
    [[nodiscard]] QString runtime() const { return QString::fromStdString(root_ / "tarnwick"); }
    // The same folder as runtime(), as a std::string for the file checks.
    [[nodiscard]] std::string runtimePath() const { return root_ / "tarnwick"; }

    /// Tells `word` from a process that is not the first, and waits for the first to hear it.
    static void tellAndWait(const QString& folder, SingleInstance::Word word, QSignalSpy& heard) {
        // The count is taken first, so the wait needs a new emission and not one already recorded.
        const auto before = heard.count();
        // A new SingleInstance that never claims is what a later process uses.
        ASSERT_TRUE(SingleInstance(folder).tell(word));
        instanceProcessUntil([&] { return heard.count() > before; });
    }

    test::TempFolder root_;
};

TEST_F(SingleInstanceTest, TheFirstClaimsALaterStartIsRefusedAndItsWordsReachTheFirst) {
    auto first = std::make_unique<SingleInstance>(runtime());
    // Before any claim no socket is listening, so telling fails.
    EXPECT_FALSE(first->tell(SingleInstance::Word::Activate));  // no one listens yet
    ASSERT_EQ(first->claim(), SingleInstance::Claim::First);
    // Claiming again from the holder still returns First.
    EXPECT_EQ(first->claim(), SingleInstance::Claim::First);
    QSignalSpy activate(first.get(), &SingleInstance::activateRequested);
    QSignalSpy records(first.get(), &SingleInstance::recordsRequested);

    SingleInstance second(runtime());
    ASSERT_EQ(second.claim(), SingleInstance::Claim::AlreadyRunning);
    tellAndWait(runtime(), SingleInstance::Word::Activate, activate);
    EXPECT_EQ(activate.count(), 1);
    // Activate raises only activateRequested; the records count stays 0.
    EXPECT_EQ(records.count(), 0);
    tellAndWait(runtime(), SingleInstance::Word::Records, records);
    EXPECT_EQ(activate.count(), 1);
    EXPECT_EQ(records.count(), 1);

    // Once the first is gone, its lock and socket go with it and the next start is the first.
    first.reset();
    // Destroying the holder removes its socket file.
    EXPECT_FALSE(instanceFileExists(runtimePath() + "/tarnwick.socket"));
    // The refused instance finds no listener, then claims the folder itself.
    EXPECT_FALSE(second.tell(SingleInstance::Word::Activate));
    ASSERT_EQ(second.claim(), SingleInstance::Claim::First);
    QSignalSpy heard(&second, &SingleInstance::activateRequested);
    tellAndWait(runtime(), SingleInstance::Word::Activate, heard);
}

TEST_F(SingleInstanceTest, OnlyAWholeKnownLineIsHeardAndNothingElseDisturbsTheNextWord) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        /// The client ends its side after writing, as a client that dies would.
        bool endsWriting;
        int activate;
        int records;
    };
    // A line of MAX_LINE characters before its newline. Like every other line here that is not
    // heard, it must leave the connection's next word unharmed.
    const QByteArray longLine = QByteArray(SingleInstance::MAX_LINE, 'a') + '\n';
    // Bytes placed in front of a valid word, so the whole line is not the word.
    const QByteArray junk = QByteArray::fromHex("00ff01") + "activate\n";
    // Only an exact "activate\n" or "records\n" as the first line of a connection is heard. Pieces
    // that join into such a line count, and a second line on the same connection does not. A word
    // with no newline is never heard, whether the client hangs up or stays open until the idle
    // limit drops it.
    const Case cases[] = {
        {"activate", {"activate\n"}, false, 1, 0},
        {"records", {"records\n"}, false, 0, 1},
        {"a word in pieces", {"acti", "vate\n"}, false, 1, 0},
        {"one word per connection", {"records\nactivate\n"}, false, 0, 1},
        {"unknown word", {"hello\n"}, false, 0, 0},
        {"prefix of a word", {"activat\n"}, false, 0, 0},
        {"word with more after it", {"activated\n"}, false, 0, 0},
        {"upper case", {"ACTIVATE\n"}, false, 0, 0},
        {"carriage return", {"activate\r\n"}, false, 0, 0},
        {"leading blank", {" activate\n"}, false, 0, 0},
        {"empty line", {"\n"}, false, 0, 0},
        {"binary junk", {junk}, false, 0, 0},
        {"over-long line", {longLine}, false, 0, 0},
        {"over-long line in pieces", {QByteArray(40, 'a'), QByteArray(40, 'a'), "\n"}, false, 0, 0},
        {"word without end of line, then gone", {"activate"}, true, 0, 0},
        {"word without end of line, left open", {"activate"}, false, 0, 0},
        {"nothing, left open", {}, false, 0, 0},
    };
    // A short idle limit, so that the connections left open are dropped soon.
    SingleInstance first(runtime(), std::chrono::milliseconds(100));
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    QSignalSpy activate(&first, &SingleInstance::activateRequested);
    QSignalSpy records(&first, &SingleInstance::recordsRequested);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies are cleared so that the counts are per case.
        activate.clear();
        records.clear();
        QLocalSocket client;
        client.connectToServer(first.socketPath());
        ASSERT_TRUE(client.waitForConnected());
        for (const QByteArray& chunk : c.chunks) {
            // Each piece is read on its own. The first may hang up before the last piece, so a
            // failed write is no fault: what the first heard is checked below.
            QCoreApplication::processEvents();
            client.write(chunk);
            client.waitForBytesWritten();
        }
        if (c.endsWriting) {
            // Closes only the write side of the client's raw descriptor, so the first sees end of
            // input while the socket object stays open.
            ASSERT_EQ(::shutdown(static_cast<int>(client.socketDescriptor()), SHUT_WR), 0);
        }
        // The first closes every connection once it is done with it; whatever it heard, it has
        // said by then.
        instanceProcessUntil([&] { return client.state() == QLocalSocket::UnconnectedState; });
        // Checked only after the first has closed the connection, by which time every signal for
        // it has been emitted.
        EXPECT_EQ(activate.count(), c.activate);
        EXPECT_EQ(records.count(), c.records);

        // After each case a normal word must still be heard, raising activate by exactly one.
        tellAndWait(runtime(), SingleInstance::Word::Activate, activate);
        EXPECT_EQ(activate.count(), c.activate + 1);
        EXPECT_EQ(records.count(), c.records);
    }
}

TEST_F(SingleInstanceTest, ConnectionsBeyondTheLimitAreDroppedAndThoseHeldStillServed) {
    // An idle limit of one hour, so held connections are not dropped while the test runs.
    SingleInstance first(runtime(), std::chrono::hours(1));
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    QSignalSpy activate(&first, &SingleInstance::activateRequested);
    std::vector<std::unique_ptr<QLocalSocket>> held;
    // Fills every allowed connection up to MAX_CONNECTIONS.
    for (int i = 0; i < SingleInstance::MAX_CONNECTIONS; ++i) {
        held.push_back(std::make_unique<QLocalSocket>());
        held.back()->connectToServer(first.socketPath());
        ASSERT_TRUE(held.back()->waitForConnected());
    }
    QLocalSocket extra;
    extra.connectToServer(first.socketPath());
    ASSERT_TRUE(extra.waitForConnected());
    // The connection beyond the limit connects at socket level, then the first closes it; reaching
    // UnconnectedState shows it was dropped.
    instanceProcessUntil([&] { return extra.state() == QLocalSocket::UnconnectedState; });

    // The last connection that was held is still open and its word is still heard.
    QLocalSocket& last = *held.back();
    ASSERT_EQ(last.state(), QLocalSocket::ConnectedState);
    last.write("activate\n");
    ASSERT_TRUE(last.waitForBytesWritten());
    instanceProcessUntil([&] { return activate.count() == 1; });
}

TEST_F(SingleInstanceTest, AStatusAskedIsAnsweredWholeAndOnlyByAFirstThatKnowsIt) {
    using Status = SingleInstance::Status;
    // "é" takes two bytes in UTF-8, so longAccented grows two bytes at a time until it is at least
    // MAX_ANSWER bytes.
    const std::string accent = "\u00e9";
    std::string longAccented;
    while (longAccented.size() < static_cast<std::size_t>(SingleInstance::MAX_ANSWER)) longAccented += accent;
    // Two of these lines plus the word "last" do not fit in one answer, so only the first line is
    // heard.
    const std::string half(SingleInstance::MAX_ANSWER / 2, 'x');
    struct Case {
        const char* name;
        /// What the first answers; none: it does not know the question.
        std::optional<Status> answers;
        std::optional<Status> heard;
    };
    // Line breaks inside a status line become blanks, lines that would overflow the answer are
    // dropped, and a first line that is too long is cut without splitting a character. A first
    // given no answering function answers nothing, so the asker gets no value.
    const Case cases[] = {
        {"ready", Status{true, {}}, Status{true, {}}},
        {"not ready, in its lines", Status{false, {"Starting\u2026", "It waits."}},
         Status{false, {"Starting\u2026", "It waits."}}},
        {"a break inside a line is a blank", Status{false, {"one\ntwo\r"}}, Status{false, {"one two "}}},
        {"lines beyond the longest answer are left out", Status{false, {half, half, "last"}}, Status{false, {half}}},
        {"a first line longer than an answer is cut on a whole character", Status{false, {longAccented, "more"}},
         Status{false, {longAccented.substr(0, SingleInstance::MAX_ANSWER - 12)}}},
        {"a first that does not know the question", std::nullopt, std::nullopt},
    };
    SingleInstance first(runtime());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    QSignalSpy activate(&first, &SingleInstance::activateRequested);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answers) {
            // The function is copied with the case's status and returns it each time the first is
            // asked.
            first.answerStatus([answer = *c.answers] { return answer; });
        } else {
            // An empty function: the first does not know the question.
            first.answerStatus({});
        }
        // Asked from a thread of its own, as the share window does, while this one serves.
        std::optional<Status> heard;
        std::atomic<bool> asked{false};
        // askStatus blocks, so it runs on its own thread while this thread processes the events
        // through which the first answers.
        std::thread asker([&] {
            heard = SingleInstance(runtime()).askStatus();
            asked = true;
        });
        while (!asked) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        asker.join();
        // The join before this check makes the asker's write to heard visible here.
        EXPECT_EQ(heard, c.heard);
        // The next word is heard as before.
        tellAndWait(runtime(), SingleInstance::Word::Activate, activate);
    }
    // A folder where no one listens gives no status.
    EXPECT_FALSE(SingleInstance(runtime() + QStringLiteral("-none")).askStatus().has_value()) << "no one listens";
}

TEST_F(SingleInstanceTest, ALockAndSocketLeftByADeadFirstDoNotBlockANewOne) {
    // A first that dies without cleaning up: its process ends holding the lock and listening.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance dying(runtime());
        ::_exit(dying.claim() == SingleInstance::Claim::First ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Both files outlive the child, which sets up the test.
    ASSERT_TRUE(instanceFileExists(runtimePath() + "/tarnwick.lock"));
    ASSERT_TRUE(instanceFileExists(runtimePath() + "/tarnwick.socket"));

    SingleInstance next(runtime());
    // The socket file left behind has no listener, so telling fails.
    EXPECT_FALSE(next.tell(SingleInstance::Word::Activate));
    // The claim succeeds even though the lock file and socket file already exist.
    ASSERT_EQ(next.claim(), SingleInstance::Claim::First) << next.failure().toStdString();
    QSignalSpy activate(&next, &SingleInstance::activateRequested);
    tellAndWait(runtime(), SingleInstance::Word::Activate, activate);
}

TEST_F(SingleInstanceTest, TheRuntimeFolderIsMadePrivateOrRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        bool usable;
        bool needsRoot;
    };
    // mkdir's mode is reduced by the umask, so chmod then sets the exact mode the case asks for.
    const auto folderWithMode = [](unsigned mode) {
        return [mode](const std::string& path) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        };
    };
    // Every mode of a real folder owned by the test's user is accepted and reset to 0700 (checked
    // below). A link, a plain file or a folder owned by another user is refused.
    const Case cases[] = {
        {"missing", [](const std::string&) {}, true, false},
        {"open to everyone", folderWithMode(0777), true, false},
        {"open to the group", folderWithMode(0750), true, false},
        {"sticky and open", folderWithMode(01777), true, false},
        {"not writable by its owner", folderWithMode(0500), true, false},
        {"a link to a private folder",
         [](const std::string& path) {
             ASSERT_EQ(::mkdir((path + "-target").c_str(), 0700), 0);
             ASSERT_EQ(::symlink((path + "-target").c_str(), path.c_str()), 0);
         },
         false, false},
        {"a file", [](const std::string& path) { std::ofstream(path) << "x"; }, false, false},
        {"another user's",
         [](const std::string& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             // Gives the folder to another user and group id, which only root can do.
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This case is skipped unless the test runs as root.
        if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
        test::TempFolder root;
        const std::string path = root / "tarnwick";
        c.prepare(path);
        SingleInstance instance(QString::fromStdString(path));
        if (c.usable) {
            ASSERT_EQ(instance.claim(), SingleInstance::Claim::First) << instance.failure().toStdString();
            // The folder ends at exactly 0700, and the socket has no group or other permission
            // bits.
            EXPECT_EQ(instanceModeOf(path), 0700u);
            EXPECT_EQ(instanceModeOf(path + "/tarnwick.socket") & 0077, 0u);
        } else {
            EXPECT_EQ(instance.claim(), SingleInstance::Claim::Unavailable);
            EXPECT_FALSE(instance.failure().isEmpty());
            // A refused claim leaves no lock file behind.
            EXPECT_FALSE(instanceFileExists(path + "/tarnwick.lock"));
        }
    }
}

// An absolute runtime directory gets "/tarnwick" appended, with a trailing slash not doubled. A
// relative, empty or unset one falls back to "/tmp/tarnwick-" followed by the user id, 1000 here.
TEST(SingleInstanceFolderTest, TheRuntimeDirectoryOrAFolderOfTheUserInTmp) {
    struct Case {
        const char* name;
        std::optional<QString> xdgRuntimeDir;
        QString expected;
    };
    const Case cases[] = {
        {"absolute", "/run/user/1000", "/run/user/1000/tarnwick"},
        {"trailing slash", "/run/user/1000/", "/run/user/1000/tarnwick"},
        {"relative counts as unset", "run/user/1000", "/tmp/tarnwick-1000"},
        {"empty counts as unset", "", "/tmp/tarnwick-1000"},
        {"unset", std::nullopt, "/tmp/tarnwick-1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SingleInstance::folderFor(c.xdgRuntimeDir, 1000), c.expected);
    }
}

}  // namespace
}  // namespace twn::ui
