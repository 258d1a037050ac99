/*
 * Tests RecordsHandOff, which moves the folders that share sessions leave in the records folder
 * into an adopting folder. It then hands them to a core one at a time, deleting each folder the
 * core adopts and keeping each one it refuses. HeldCore plays the core: it reports readiness,
 * records each folder handed over by the session mark inside it, and holds each completion
 * callback until the test calls endOldest(). Tests call adopt() or recordsSignalled(), run the Qt
 * loop until a condition holds, then check the disk, what was handed and refused, and how often
 * settled fires. The launch tests use a real AppModel, so the hand-off opens only once the model
 * is Ready.
 */
#include "tray/RecordsHandOff.hpp"

#include "shared/desktop/QuietPlatform.hpp"
#include "support/TempFolder.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/launch/AppStarted.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

namespace fs = std::filesystem;
using test::runQtFor;
using test::runQtUntil;

// The comma expression makes sure a Qt test application exists at static initialization, before
// any test starts the Qt loop.
[[maybe_unused]] const bool handOffTestApplication = (test::QtTestApplication::ensure(), true);

/// A core that holds each adoption until the test ends it, so a test sees what is handed over while
/// another adoption waits. Folders are known by the session mark written into them, since the
/// hand-off renames them.
class HeldCore {
public:
    RecordsHandOff::Core core() {
        // Each lambda reads or changes the HeldCore's fields at call time, so a test can flip
        // `ready` or `failing` after the core is built.
        return RecordsHandOff::Core{
            .ready = [this] { return ready; },
            .adopt =
                [this](const std::string& folder, RecordsHandOff::Adopted done) {
                    handed.push_back(sessionOf(folder));
                    waiting.emplace_back(folder, std::move(done));
                    // Tracks the peak number of adoptions waiting at once; tests expect 1, showing
                    // that the hand-off never starts a second adoption before the first ends.
                    mostWaiting = std::max(mostWaiting, waiting.size());
                },
            .refused = [this](const std::string& folder) { refused.push_back(sessionOf(folder)); },
        };
    }

    /// The session mark of a records folder.
    static std::string sessionOf(const fs::path& folder) {
        // Reads only the first line; a folder without a session file yields an empty mark.
        std::ifstream in(folder / "session");
        std::string mark;
        std::getline(in, mark);
        return mark;
    }

    /// Ends the oldest waiting adoption; adopted unless its session is in `failing`.
    void endOldest() {
        ASSERT_FALSE(waiting.empty());
        // Moves the front pair out before erasing it, so the callback still exists when it is
        // called.
        auto [folder, done] = std::move(waiting.front());
        waiting.erase(waiting.begin());
        done(failing.count(sessionOf(folder)) == 0);
    }

    bool ready = true;
    std::set<std::string> failing;
    std::vector<std::string> handed;
    std::vector<std::pair<std::string, RecordsHandOff::Adopted>> waiting;
    std::size_t mostWaiting = 0;
    std::vector<std::string> refused;
};

class RecordsHandOffTest : public ::testing::Test {
protected:
    /// A folder a share session left in "records", marked with its session's name.
    void leaveSession(const std::string& session) {
        // Writes the name and a newline into the folder's session file, which sessionOf reads
        // back.
        const fs::path folder = fs::path(places.records()) / session;
        fs::create_directories(folder);
        std::ofstream(folder / "session") << session << '\n';
    }
    /// The session marks of the folders in `folder`, sorted; empty when it does not exist.
    static std::vector<std::string> sessionsIn(const std::string& folder) {
        std::vector<std::string> sessions;
        std::error_code error;
        // The error_code forms do not throw: a missing folder sets the error, and the loop ends at
        // once with an empty list.
        for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            sessions.push_back(HeldCore::sessionOf(it->path()));
        }
        std::sort(sessions.begin(), sessions.end());
        return sessions;
    }
    static std::vector<std::string> sorted(std::vector<std::string> values) {
        std::sort(values.begin(), values.end());
        return values;
    }
    /// Runs the Qt thread, ending each adoption as it is handed over, until `handOff` has settled.
    void adoptUntilSettled(RecordsHandOff& running) {
        runQtUntil([&] {
            // Ends at most one adoption each time the condition is polled, until none waits and
            // the run is over.
            if (!held.waiting.empty()) held.endOldest();
            return held.waiting.empty() && !running.isRunning();
        });
    }
    void adoptUntilSettled() { adoptUntilSettled(handOff); }

    twn::test::TempFolder root;
    ui::Places places{root / "data", false};
    // Declared before handOff so that held exists when handOff is built from held.core().
    HeldCore held;
    RecordsHandOff handOff{places, held.core()};
};

TEST_F(RecordsHandOffTest, LeftoverFoldersAreAdoptedOneAfterTheOtherAndDeleted) {
    for (const char* session : {"first", "second", "third"}) leaveSession(session);
    int settled = 0;
    QObject::connect(&handOff, &RecordsHandOff::settled, [&settled] { ++settled; });

    handOff.adopt();
    // By the time the first adoption waits, every folder has already moved out of records.
    runQtUntil([&] { return !held.waiting.empty(); });
    // Everything waits in "adopting" under new names while the core takes one folder at a time.
    EXPECT_TRUE(sessionsIn(places.records()).empty());
    EXPECT_EQ(sessionsIn(places.adopting()), (std::vector<std::string>{"first", "second", "third"}));
    // Each pass sees exactly one more folder handed over and one waiting, then ends it.
    for (std::size_t handedSoFar = 1; handedSoFar <= 3; ++handedSoFar) {
        runQtUntil([&] { return !held.waiting.empty(); });
        ASSERT_EQ(held.handed.size(), handedSoFar);
        EXPECT_EQ(held.waiting.size(), 1U);
        held.endOldest();
    }
    runQtUntil([&] { return !handOff.isRunning(); });
    // Sorted, since only which folders were handed is checked here, not their order.
    EXPECT_EQ(sorted(held.handed), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(held.mostWaiting, 1U);
    // The adopting folder stays in place, empty, once every adoption has succeeded and its folder
    // is deleted.
    EXPECT_TRUE(fs::is_directory(places.adopting()));
    EXPECT_TRUE(fs::is_empty(places.adopting()));
    EXPECT_FALSE(handOff.isRunning());
    EXPECT_EQ(settled, 1);
}

TEST_F(RecordsHandOffTest, AFolderTheCoreRefusesIsSaidOnceKeptAndHandedOverAgainOnlyAtTheNextStart) {
    leaveSession("good");
    leaveSession("bad");
    // The core reports "bad" as not adopted when endOldest() ends it.
    held.failing = {"bad"};

    handOff.adopt();
    adoptUntilSettled();
    EXPECT_EQ(sorted(held.handed), (std::vector<std::string>{"bad", "good"}));
    // The refused folder stays in adopting, while records was emptied.
    EXPECT_EQ(sessionsIn(places.adopting()), std::vector<std::string>{"bad"});
    EXPECT_TRUE(sessionsIn(places.records()).empty());
    EXPECT_EQ(held.refused, std::vector<std::string>{"bad"});

    // Later runs of this program hand over what arrived since, never the refused folder again.
    held.failing.clear();
    held.handed.clear();
    for (const char* session : {"later", "last"}) {
        leaveSession(session);
        handOff.adopt();
        adoptUntilSettled();
    }
    EXPECT_EQ(held.handed, (std::vector<std::string>{"later", "last"}));
    EXPECT_EQ(held.refused, std::vector<std::string>{"bad"}) << "said once";
    EXPECT_EQ(sessionsIn(places.adopting()), std::vector<std::string>{"bad"});

    // The next start of the application tries it again.
    held.handed.clear();
    // A new hand-off over the same places stands for the next start, which hands the kept folder
    // over once more.
    RecordsHandOff restarted{places, held.core()};
    restarted.adopt();
    adoptUntilSettled(restarted);
    EXPECT_EQ(held.handed, std::vector<std::string>{"bad"});
    EXPECT_TRUE(fs::is_empty(places.adopting()));
}

// With no records folder, a run still creates the adopting folder, leaves records uncreated and
// settles once.
TEST_F(RecordsHandOffTest, WithoutARecordsFolderARunMakesTheAdoptingFolderAndAdoptsNothing) {
    int settled = 0;
    QObject::connect(&handOff, &RecordsHandOff::settled, [&settled] { ++settled; });
    handOff.adopt();
    runQtUntil([&] { return settled > 0; });
    EXPECT_TRUE(held.handed.empty());
    EXPECT_TRUE(fs::is_directory(places.adopting()));
    EXPECT_FALSE(fs::exists(places.records()));
    EXPECT_EQ(settled, 1);
}

// adopt() during a run does not start a second run at once; one more run follows, and settled
// fires only after that.
TEST_F(RecordsHandOffTest, SignalsDuringARunAdoptEachFolderOnceInOneMoreRun) {
    int settled = 0;
    QObject::connect(&handOff, &RecordsHandOff::settled, [&settled] { ++settled; });
    leaveSession("early");
    handOff.adopt();
    runQtUntil([&] { return !held.waiting.empty(); });
    ASSERT_EQ(held.waiting.size(), 1U);

    // Two signals while the core still adopts "early": the folders listed again must not include it.
    leaveSession("meanwhile");
    handOff.adopt();
    handOff.adopt();
    EXPECT_EQ(held.waiting.size(), 1U);
    // The new folder stays in records while the first run is still going.
    EXPECT_EQ(sessionsIn(places.records()), std::vector<std::string>{"meanwhile"});

    held.endOldest();
    // The one repeated run has started and hands over only the newcomer.
    runQtUntil([&] { return !held.waiting.empty(); });
    ASSERT_EQ(held.waiting.size(), 1U);
    adoptUntilSettled();
    // "early" is handed once, and "meanwhile" is handed in the second run.
    EXPECT_EQ(held.handed, (std::vector<std::string>{"early", "meanwhile"}));
    EXPECT_EQ(held.mostWaiting, 1U);
    EXPECT_TRUE(fs::is_empty(places.adopting()));
    EXPECT_EQ(settled, 1);
    EXPECT_FALSE(handOff.isRunning());
}

TEST_F(RecordsHandOffTest, WhileTheCoreIsNotReadyNothingIsMovedOrAdopted) {
    leaveSession("waiting");
    // While the core is not ready, adopt() neither moves folders nor creates the adopting folder.
    held.ready = false;
    handOff.adopt();
    EXPECT_TRUE(held.handed.empty());
    EXPECT_EQ(sessionsIn(places.records()), std::vector<std::string>{"waiting"});
    EXPECT_FALSE(fs::exists(places.adopting()));

    // The records signal counts only once the launch opened the hand-off.
    held.ready = true;
    handOff.recordsSignalled();
    EXPECT_TRUE(held.handed.empty());
}

TEST_F(RecordsHandOffTest, AnAdoptedEntryThatIsALinkLosesTheLinkNotWhatItPointsTo) {
    // The records entry is a symbolic link to a folder outside records, holding the session mark
    // "linked".
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "session") << "linked\n";
    fs::create_directories(places.records());
    fs::create_directory_symlink(elsewhere, fs::path(places.records()) / "link");

    handOff.adopt();
    adoptUntilSettled();
    // The mark is read through the link, so the folder it points to is what the core receives.
    EXPECT_EQ(held.handed, std::vector<std::string>{"linked"});
    EXPECT_TRUE(fs::is_empty(places.adopting()));
    // The link is removed from adopting, and the folder it pointed to keeps its contents.
    EXPECT_TRUE(fs::exists(elsewhere / "session"));
}

TEST_F(RecordsHandOffTest, ASlowStepOnTheDiskIsAwaitedWhileTheQtThreadTurns) {
    struct Case {
        const char* name;
        /// Makes one step of the hand-off's own take a second longer.
        std::function<void(RecordsHandOff::Disk&)> slowDown;
    };
    // Sleeps for one second on whichever thread runs the wrapped step.
    const auto second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    const Case cases[] = {
        {"moving and listing",
         [second](RecordsHandOff::Disk& disk) {
             // Captures the step's original function by copy and calls it after the sleep.
             disk.gather = [second, gather = disk.gather](const ui::Places& at) {
                 second();
                 return gather(at);
             };
         }},
        {"deleting an adopted folder",
         [second](RecordsHandOff::Disk& disk) {
             disk.remove = [second, remove = disk.remove](const std::string& folder) {
                 second();
                 remove(folder);
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        leaveSession(c.name);
        RecordsHandOff::Disk disk = RecordsHandOff::ownDisk();
        c.slowDown(disk);
        // A new hand-off per case over the same places, using the slowed disk steps.
        RecordsHandOff slow(places, held.core(), disk);
        // Watches the Qt loop while the slow step runs; keptTurning() shows the wait did not block
        // it.
        const test::QtLoopTurns turns;
        // Cleared so each case sees only the folder it left.
        held.handed.clear();
        slow.adopt();
        adoptUntilSettled(slow);
        EXPECT_TRUE(turns.keptTurning());
        EXPECT_EQ(held.handed, std::vector<std::string>{c.name});
        EXPECT_TRUE(fs::is_empty(places.adopting()));
    }
}

/// The launch with a real model: the hand-off opens only when the core starts.
class RecordsHandOffLaunchTest : public ::testing::Test {
protected:
    ui::AppSetup setup() const {
        ui::AppSetup made;
        // The model's data directory is the container of the places under test, so both use the
        // same records and adopting folders.
        made.dataDirectory = places.container();
        made.role = ui::AppSetup::App{root / "Downloads", root / "Downloads/.tarnwick-partial"};
        made.version = "1.0";
        // The identity file sits under root/"data"; the first launch test puts a folder at that
        // path.
        made.identity = ui::AppSetup::File{root / "data/identity.key"};
        return made;
    }
    ui::AppModel::Options options() {
        ui::AppModel::Options made;
        made.buildPlatform = shared::desktop::quietPlatform(dnsSd);
        made.log = &log;
        // Drops every scheduled callback, so no timed work runs during these tests.
        made.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
        return made;
    }
    void leaveEmptySession(const std::string& name) { fs::create_directories(fs::path(places.records()) / name); }

    twn::test::TempFolder root;
    ui::Places places{root / "data", false};
    std::shared_ptr<shared::desktop::QuietDnsSd> dnsSd = std::make_shared<shared::desktop::QuietDnsSd>();
    ui::CapturedLog log;
};

TEST_F(RecordsHandOffLaunchTest, AStartWithoutIdentityMarksNothingAndAdoptsNothing) {
    // A folder where the key file should be cannot be read as a key.
    fs::create_directories(root / "data/identity.key");
    leaveEmptySession("left");
    ui::AppModel model(setup(), nullptr, options());
    RecordsHandOff handOff(places, RecordsHandOff::coreOf(model));
    handOff.openWhenReady(model);
    model.start();
    runQtUntil([&] { return !std::holds_alternative<ui::phase::Starting>(model.phase()); });
    ASSERT_TRUE(std::holds_alternative<ui::phase::NoIdentity>(model.phase()));

    handOff.recordsSignalled();
    // Runs the loop for a while so a run started by mistake would have time to show on disk.
    runQtFor(100);
    EXPECT_FALSE(handOff.isOpen());
    // A start that never reaches Ready neither opens the hand-off nor marks the app as started.
    EXPECT_FALSE(ui::appHasStarted(places));
    EXPECT_TRUE(fs::is_directory(fs::path(places.records()) / "left"));
    EXPECT_FALSE(fs::exists(places.adopting()));
}

TEST_F(RecordsHandOffLaunchTest, AReadyStartMarksTheAppStartedAndTheCoreAdoptsWhatSessionsLeft) {
    leaveEmptySession("left");
    ui::AppModel model(setup(), nullptr, options());
    RecordsHandOff handOff(places, RecordsHandOff::coreOf(model));
    bool settled = false;
    QObject::connect(&handOff, &RecordsHandOff::settled, [&settled] { settled = true; });
    handOff.openWhenReady(model);
    model.start();
    // Opening at Ready starts a run at once, so settled fires without any records signal.
    runQtUntil([&] { return settled; });
    ASSERT_TRUE(std::holds_alternative<ui::phase::Ready>(model.phase()));
    EXPECT_TRUE(handOff.isOpen());
    EXPECT_TRUE(ui::appHasStarted(places));
    // Both folders end empty: the empty session folder was adopted and deleted.
    EXPECT_TRUE(fs::is_empty(places.records()));
    EXPECT_TRUE(fs::is_empty(places.adopting()));

    // A later session's folder goes the same way at the records signal.
    settled = false;
    leaveEmptySession("later");
    // Once the hand-off is open, the records signal starts a run for the folder left since.
    handOff.recordsSignalled();
    runQtUntil([&] { return settled; });
    EXPECT_TRUE(fs::is_empty(places.records()));
    EXPECT_TRUE(fs::is_empty(places.adopting()));
    // Stops the model before the fixture's folders and log are destroyed.
    model.shutdown();
}

}  // namespace
}  // namespace twn::tray
