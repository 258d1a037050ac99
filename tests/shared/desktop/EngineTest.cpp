/*
 * Tests of the desktop entry object, driven from one interface thread: each test starts a
 * `DesktopCore` in a temporary folder, gets its `Engine`, and calls it the way a window would.
 * Calls answer through completions, and watches answer through callbacks, posted back to the
 * `InterfaceThread`, which the test pumps with `runUntil` or `await` until the expected value
 * arrives. The fixture owns the folders, the thread, the recording delivery, the scripted
 * confirmer and an I/O pool, and holds the core in an optional so that a test can close, reset or
 * replace it while handles to it survive. Helper types block a core step at a gate or count where
 * send items are destroyed, so the tests can check which thread does the work.
 */
#include "shared/desktop/Engine.hpp"

#include "InterfaceThread.hpp"
#include "QuietPlatform.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/Offload.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/sender/SourceException.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/ScriptedConfirmer.hpp"
#include "support/TempFolder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace twn::shared::desktop {
namespace {

using core::protocol::DeviceId;
using core::protocol::message::TransferId;

// Only the first byte of the digest is `fill` and the rest are zero, so different fills give
// distinct device ids for unknown devices.
DeviceId someDevice(std::uint8_t fill) {
    const std::array<std::uint8_t, 32> digest{fill};
    return DeviceId::fromDigest(digest);
}

// A well-formed id, `HEX_LENGTH` hex digits, that no test ever sends, so each lookup by it finds
// nothing.
TransferId someTransfer() {
    return TransferId(std::string(TransferId::HEX_LENGTH, 'a'));
}

// The receiver every send in these tests addresses. No device is ever found, so each send stays in
// its looking stage until it is cancelled or the core closes.
app::NearbyDevice nearbyDevice() {
    const DeviceId id = someDevice(9);
    return app::NearbyDevice{id, "linux",
                             trust::DevicePresentation{.name = "Desk", .shortFingerprint = "0900 0000 0000"}};
}

/// Waits, blocking a core thread or the I/O pool, until the test lets it go; false when the guard
/// ran out first.
class Gate {
public:
    // Blocks the caller for up to `HANG_GUARD`, so a call that waits at the gate while the test
    // thread itself waits returns false instead of hanging the test.
    bool pass() { return opened_.wait_for(InterfaceThread::HANG_GUARD) == std::future_status::ready; }
    // Releases every current and later `pass` at once. Call it at most once, since a second
    // `set_value` on the same promise throws `std::future_error`.
    void open() { opening_.set_value(); }

private:
    std::promise<void> opening_;
    // Initialised from `opening_`, so it must stay declared after it. The shared future lets any
    // number of threads wait on the one promise.
    std::shared_future<void> opened_ = opening_.get_future().share();
};

/// A file secret store whose first read waits at the gate.
class SlowSecrets final : public identity::SecretStore {
public:
    SlowSecrets(std::shared_ptr<identity::SecretStore> inner, std::shared_ptr<Gate> gate, asio::thread_pool& io)
        : inner_(std::move(inner)), gate_(std::move(gate)), io_(io) {}

    // The gate wait runs on the test's I/O pool, not on the core's thread. Only after it does the
    // read go on to the real store, so the identity step of a start cannot finish before the gate
    // opens.
    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        // The lambda copies both shared pointers, so the offloaded wait does not depend on this
        // store still being alive when it runs.
        auto wait = [gate = gate_, passed = passed_] { passed->store(gate->pass()); };
        co_await core::async::offload(io_, std::move(wait));
        co_return co_await inner_->read();
    }
    // Writes pass straight through; only reads are slowed.
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override { co_await inner_->write(secret); }

    // Set by the offloaded wait to whether the gate opened before the guard ran out. It is public
    // so the test can read it after the start ends.
    std::shared_ptr<std::atomic<bool>> passed_ = std::make_shared<std::atomic<bool>>(false);

private:
    std::shared_ptr<identity::SecretStore> inner_;
    std::shared_ptr<Gate> gate_;
    // Held by reference: the pool must outlive this store, which the fixture's `io` does.
    asio::thread_pool& io_;
};

/// Where the items of a send were let go: a core object released on the interface's thread would
/// be counted in `onInterface`.
struct Releases {
    // Taken on the thread that makes this struct, which is the test's own thread, the one that
    // pumps the interface.
    std::thread::id interface = std::this_thread::get_id();
    std::atomic<int> made{0};
    std::atomic<int> released{0};
    std::atomic<int> onInterface{0};
};

/// A file's item that only counts: it never reaches its bytes (no send here gets that far).
class CountingItem final : public core::sender::OutboundItem {
public:
    // Each item adds to `made` when it is constructed. The test then compares `made` with
    // `released` to prove that every item was destroyed.
    explicit CountingItem(std::shared_ptr<Releases> releases) : releases_(std::move(releases)) { ++releases_->made; }
    // Records both that the item went and whether the last owner let it go on the interface's
    // thread.
    ~CountingItem() override {
        ++releases_->released;
        if (std::this_thread::get_id() == releases_->interface) ++releases_->onInterface;
    }
    // Reports the source as unchanged, so no check before sending ever rejects the item.
    asio::awaitable<bool> isUnchanged() override { co_return true; }
    // Any attempt to read the bytes fails with `SourceException`. The tests never get past the
    // offer, so this is never reached.
    asio::awaitable<std::unique_ptr<core::sender::ItemStream>> open(std::int64_t) override {
        throw core::sender::SourceException("never read");
    }

private:
    std::shared_ptr<Releases> releases_;
};

// Stands in for opening real files: one `File` offer entry per path, with the same fixed fields
// for each, each paired with a `CountingItem` that shares `releases`. The paths need not exist.
asio::awaitable<std::vector<transfer::OutgoingContent>> countedFiles(std::vector<std::string> paths,
                                                                     std::shared_ptr<Releases> releases) {
    std::vector<transfer::OutgoingContent> items;
    for (const std::string& path : paths) {
        core::protocol::message::OfferItem item{core::protocol::message::ItemKind::File, 4, path, std::nullopt,
                                                std::nullopt};
        items.push_back(transfer::OutgoingContent{std::move(item), std::make_shared<CountingItem>(releases)});
    }
    co_return items;
}

class EngineTest : public ::testing::Test {
protected:
    // Starts `core` with the fixture's folders, delivery and confirmer, and hands back whatever
    // the start posts. With no store given, it uses a file store at `data/identity.key`. The
    // stored-file and failure callbacks are passed as null.
    Outcome<EngineStart> start(DesktopCore& core, std::shared_ptr<identity::SecretStore> secrets = nullptr) {
        // Defaults to the file store under this test's own data folder, so every test starts with
        // a fresh identity.
        if (!secrets) secrets = core.fileSecrets(data + "/identity.key");
        return ui.await<EngineStart>([&](auto done) {
            core.start(data, downloads, DownloadFolder::partialsOf(downloads), "1.0", delivery, confirmer, secrets,
                       nullptr, nullptr, std::move(done));
        });
    }
    // For tests that need a running engine: any outcome other than `Ready` throws, failing the
    // test at once.
    Engine started(DesktopCore& core) {
        auto outcome = start(core);
        const auto* ready = std::get_if<engine_start::Ready>(&outcome.value());
        if (!ready) throw std::runtime_error("the engine did not start");
        return ready->engine;
    }

    // Declared before `data` and `downloads`, which are built from it, so it must be initialised
    // first.
    test::TempFolder root;
    const std::string data = root / "data";
    const std::string downloads = root / "Downloads";
    InterfaceThread ui;
    // Shared with the core, so each test can inspect what was delivered through the same object.
    std::shared_ptr<test::RecordingDelivery> delivery = std::make_shared<test::RecordingDelivery>();
    std::shared_ptr<test::ScriptedConfirmer> confirmer = std::make_shared<test::ScriptedConfirmer>();
    std::shared_ptr<QuietDnsSd> dnsSd = std::make_shared<QuietDnsSd>();
    // Where a slow store waits; it outlives every entry object of a test.
    asio::thread_pool io{1};
    // Declared last so it is destroyed first, before the pool, the thread and the folders it uses.
    // It is built with `ui.post()`, so every result and watch value comes back on the interface
    // thread.
    std::optional<DesktopCore> core{std::in_place, ui.post(), quietPlatform(dnsSd)};
};

/// What a send told last, once it goes no further or has listed its first transfers.
SendListed listedSend(InterfaceThread& ui, const Engine& engine, SendChoice choice) {
    // Only the first `SendListed` is kept. Sends that tell again later are followed by their own
    // watches instead.
    std::optional<SendListed> told;
    // Every test send goes to `nearbyDevice()`, which is never found, so the first value comes
    // back without any network traffic.
    engine.send(nearbyDevice(), std::move(choice), [&told](SendListed listed) { told.emplace(std::move(listed)); });
    ui.runUntil([&] { return told.has_value(); });
    return *told;
}

// A choice with only text and no paths.
SendChoice textChoice(std::string text) {
    return SendChoice{std::move(text), {}};
}

/// Every value a watch of the engine posted, as the interface's thread saw it.
struct Seen {
    // Each vector keeps one entry per posted value, in order, so `back()` is the latest and
    // `empty()` means nothing has arrived yet.
    std::vector<std::vector<app::ActiveTransfer>> active;
    std::vector<std::vector<app::WaitingTransfer>> waiting;
    std::vector<std::vector<OfferQuestion>> prompts;
    std::vector<std::vector<app::NearbyDevice>> nearby;
    std::vector<std::vector<trust::TrustedDevice>> trusted;
    std::vector<settings::Settings> settings;
    std::vector<receiving::ReceivingState> receiving;
    std::vector<app::EndedTransfer> ended;
};

// Opens one of every watch the engine offers, each appending to its own field of `seen`. `seen` is
// captured by reference, so it must outlive the returned handles and any value still being posted
// to them.
std::vector<Watching> watchAll(const Engine& engine, Seen& seen) {
    return {
        engine.watchActive([&seen](auto v) { seen.active.push_back(std::move(v)); }),
        engine.watchWaiting([&seen](auto v) { seen.waiting.push_back(std::move(v)); }),
        engine.watchQuestions([&seen](auto v) { seen.prompts.push_back(std::move(v)); }),
        engine.watchNearby([&seen](auto v) { seen.nearby.push_back(std::move(v)); }),
        engine.watchTrusted([&seen](auto v) { seen.trusted.push_back(std::move(v)); }),
        engine.watchSettings([&seen](auto v) { seen.settings.push_back(std::move(v)); }),
        engine.watchReceiving([&seen](auto v) { seen.receiving.push_back(std::move(v)); }),
        engine.watchEnded([&seen](auto v) { seen.ended.push_back(std::move(v)); }),
    };
}

// One of each trust action, with `Forget` last, so the loop that uses this list applies every
// other action before the device is forgotten.
std::vector<TrustAction> everyTrustAction() {
    return {trust_action::MarkVerified{},
            trust_action::Unverify{},
            trust_action::Rename{"Nick"},
            trust_action::SetBlocked{true},
            trust_action::SetAcceptAutomatically{true},
            trust_action::SetShowNotifications{true},
            trust_action::Forget{}};
}

// Saving fails when the settings document is swapped for a folder. The change is then reported
// with the write's own reason, and saving works again once the folder is gone.
TEST_F(EngineTest, ASettingsChangeThatCannotBeSavedFailsThoughTheCoreKeepsItInMemory) {
    const Engine engine = started(*core);
    // Each rename copies the current settings and changes only the device name, then waits on this
    // thread for the update's completion.
    const auto rename = [&](std::string name) {
        return ui.await<void>([&](auto done) {
            engine.updateSettings(
                [name](const settings::Settings& current) {
                    settings::Settings next = current;
                    next.deviceName = name;
                    return next;
                },
                std::move(done));
        });
    };
    auto saved = rename("Desk");
    ASSERT_TRUE(saved.succeeded()) << messageOf(saved.failure());

    // A folder in the document's place: its replacement cannot be renamed over it, even as root.
    const std::string document = data + "/documents/settings.json";
    // The first successful save must have written the document, or removing it below would prove
    // nothing.
    ASSERT_TRUE(std::filesystem::is_regular_file(document));
    std::filesystem::remove(document);
    std::filesystem::create_directories(document + "/in-the-way");
    auto unsaved = rename("Laptop");
    ASSERT_FALSE(unsaved.succeeded());
    // Told apart from a change not made, with the write's own failure as the reason.
    EXPECT_THROW(std::rethrow_exception(unsaved.failure()), NotSaved);
    // `rfind` with position 0 only matches at the start, so this checks that the message begins
    // with the document prefix.
    EXPECT_EQ(messageOf(unsaved.failure()).rfind("document settings.json: ", 0), 0U) << messageOf(unsaved.failure());

    // `remove_all` takes the folder and the entry inside it, restoring the place where the
    // document is written.
    std::filesystem::remove_all(document);
    auto savedAgain = rename("Tablet");
    EXPECT_TRUE(savedAgain.succeeded()) << "once the document can be written again: "
                                        << messageOf(savedAgain.failure());
}

// Each watch must post once, then each operation completes on this thread: some ask about things
// that do not exist, one adopts a folder and one sends text.
TEST_F(EngineTest, EveryOperationTheInterfaceNeedsRunsOnTheCoreAndPostsItsResultBack) {
    const Engine engine = started(*core);
    Seen seen;
    const std::vector<Watching> watches = watchAll(engine, seen);
    // Waits for every watch except `ended`, which only posts when a transfer ends, and none has
    // here.
    ui.runUntil([&] {
        return !seen.active.empty() && !seen.waiting.empty() && !seen.prompts.empty() && !seen.nearby.empty() &&
               !seen.trusted.empty() && !seen.settings.empty() && !seen.receiving.empty();
    });
    EXPECT_TRUE(seen.active.back().empty());
    EXPECT_TRUE(seen.trusted.back().empty());

    auto renamed = ui.await<void>([&](auto done) {
        engine.updateSettings(
            [](const settings::Settings& current) {
                settings::Settings next = current;
                next.deviceName = "Desk";
                return next;
            },
            std::move(done));
    });
    EXPECT_TRUE(renamed.succeeded()) << messageOf(renamed.failure());
    // The update's completion can come before the settings watch posts the new value, so this
    // waits for the watch separately.
    ui.runUntil([&] { return seen.settings.back().deviceName == std::optional<std::string>("Desk"); });

    for (const TrustAction& action : everyTrustAction()) {
        SCOPED_TRACE(action.index());
        auto acted = ui.await<void>([&](auto done) { engine.withTrust(someDevice(3), action, std::move(done)); });
        // Each action is run against a device the core does not know.
        EXPECT_TRUE(acted.succeeded()) << "an unknown device is no failure";
    }

    using Hold = void (Engine::*)(DeviceId, TransferId, Completion<bool>) const;
    // All three incoming row actions have the same signature, so one loop runs each against an
    // unknown sender and transfer. Each must succeed with `false`.
    for (const Hold hold : {&Engine::pauseIncoming, &Engine::resumeIncoming, &Engine::cancelIncoming}) {
        auto held = ui.await<bool>([&](auto done) { (engine.*hold)(someDevice(4), someTransfer(), std::move(done)); });
        ASSERT_TRUE(held.succeeded()) << messageOf(held.failure());
        EXPECT_FALSE(held.value()) << "no such transfer";
    }

    // Question ids come from the core, and none has been asked yet, so 42 matches nothing.
    auto answered = ui.await<bool>([&](auto done) { engine.answerQuestion(42, true, std::move(done)); });
    ASSERT_TRUE(answered.succeeded()) << messageOf(answered.failure());
    EXPECT_FALSE(answered.value()) << "no such question";

    auto adopted = ui.await<void>([&](auto done) { engine.adopt(root / "records", std::move(done)); });
    EXPECT_TRUE(adopted.succeeded()) << messageOf(adopted.failure());

    // A text on its own makes one part with nothing following, so `more` is false.
    const SendListed listed = listedSend(ui, engine, textChoice("hello"));
    ASSERT_EQ(listed.parts.size(), 1u);
    EXPECT_FALSE(listed.more);
    EXPECT_TRUE(listed.parts.front().text);
    ui.runUntil([&] { return seen.active.back().size() == 1; });
    // An outgoing row's id is `out:` followed by the hex of the part's transfer id.
    EXPECT_EQ(seen.active.back().front().id(), "out:" + listed.parts.front().transferId.hex())
        << "the send is told by its transfer";

    // The send is still reaching for the device: the cancel's wait reaches its limit, no failure.
    auto cancelled = ui.await<void>([&](auto done) { engine.cancelSending(50, std::move(done)); });
    EXPECT_TRUE(cancelled.succeeded()) << messageOf(cancelled.failure());
}

// A row's `pause`, `resume` and `cancel`, called on this thread, reach the core. A copy of the row
// kept past the core's close and reset does nothing.
TEST_F(EngineTest, ARowsActionsCalledOnTheInterfacesThreadRunOnTheCore) {
    const Engine engine = started(*core);
    std::vector<std::vector<app::ActiveTransfer>> active;
    Watching listing = engine.watchActive([&active](auto list) { active.push_back(std::move(list)); });
    (void)listedSend(ui, engine, textChoice("held"));
    // Waits for the list that holds the send's row. Earlier lists can be the empty one the watch
    // starts with.
    ui.runUntil([&] { return !active.empty() && active.back().size() == 1; });

    // Each action is called here, on the interface's thread, with the row as it was listed.
    const auto heldHere = [&] {
        const auto* paused = std::get_if<app::active_status::Paused>(&active.back().front().status());
        return paused != nullptr && paused->byMe;
    };
    active.back().front().pause();
    // Each action is called on the latest listed row and followed through the watch. Cancelling
    // removes the row, which gives an empty list.
    ui.runUntil([&] { return !active.back().empty() && heldHere(); });
    active.back().front().resume();
    ui.runUntil([&] { return !active.back().empty() && !heldHere(); });
    active.back().front().cancel();
    ui.runUntil([&] { return active.back().empty(); });

    // A row kept past the close of the core does nothing, on any thread.
    // The first list may be the empty one the watch starts with, when it came before the send.
    const auto listed = std::find_if(active.begin(), active.end(), [](const auto& list) { return !list.empty(); });
    ASSERT_NE(listed, active.end());
    // A copy of the row taken while it was listed, kept after the core has closed.
    const app::ActiveTransfer kept = listed->front();
    bool closed = false;
    core->close([&closed](Outcome<void> outcome) { closed = outcome.succeeded(); });
    ui.runUntil([&] { return closed; });
    // Actions are tried after `close` and again after `reset`. The test passes if none of them
    // reaches the core, so nothing crashes or is reported.
    kept.pause();
    kept.cancel();
    core.reset();
    kept.resume();
}

// Ends that happen with no one watching are kept. Each watch of ends gets them once, and a later
// watch gets only what ended after the earlier one.
TEST_F(EngineTest, SendsThatEndBeforeAnyoneWatchesAreKeptAndEachIsToldOnce) {
    const Engine engine = started(*core);
    std::vector<std::vector<app::ActiveTransfer>> active;
    Watching listing = engine.watchActive([&active](auto list) { active.push_back(std::move(list)); });
    // Two separate sends give two rows and, once cancelled, two ends with different transfer ids.
    for (int i = 0; i < 2; ++i) (void)listedSend(ui, engine, textChoice("early"));
    ui.runUntil([&] { return !active.empty() && active.back().size() == 2; });
    (void)ui.await<void>([&](auto done) { engine.cancelSending(50, std::move(done)); });
    // The sends were still looking for the device: the cancel ends them at once.
    ui.runUntil([&] { return active.back().empty(); });

    std::vector<app::EndedTransfer> first;
    // Opened only after both sends have ended, so both ends must come from what was kept.
    Watching one = engine.watchEnded([&first](app::EndedTransfer ended) { first.push_back(std::move(ended)); });
    ui.runUntil([&] { return first.size() == 2; });
    // Stopping the watch is not immediate, so the test waits until the handle reports that it has
    // ended.
    one.stop();
    eventually([&] { return one.ended(); });
    EXPECT_NE(first.at(0).offer().transferId, first.at(1).offer().transferId);
    EXPECT_FALSE(first.front().incoming());
    // The name comes from the `nearbyDevice()` that the send addressed.
    EXPECT_EQ(first.front().deviceName(), "Desk");

    // A later collection goes on after the first: what ended meanwhile, and nothing told twice.
    (void)listedSend(ui, engine, textChoice("early"));
    ui.runUntil([&] { return active.back().size() == 1; });
    (void)ui.await<void>([&](auto done) { engine.cancelSending(50, std::move(done)); });
    ui.runUntil([&] { return active.back().empty(); });
    std::vector<app::EndedTransfer> second;
    Watching two = engine.watchEnded([&second](app::EndedTransfer ended) { second.push_back(std::move(ended)); });
    ui.runUntil([&] { return second.size() == 1; });
    // The second watch sees exactly one end, and it is none of the two already told to the first
    // watch.
    for (const app::EndedTransfer& told : first) EXPECT_NE(second.front().offer().transferId, told.offer().transferId);
}

// After `close`, and again after `reset`, every call completes with a cancellation and every watch
// comes back already ended, with nothing posted.
TEST_F(EngineTest, AfterCloseEveryCallEndsCancelledAndTouchesNothingOfTheCore) {
    const Engine engine = started(*core);
    Watching looking = engine.lookForDevices();
    bool closed = false;
    core->close([&closed](Outcome<void> outcome) { closed = outcome.succeeded(); });
    ui.runUntil([&] { return closed; });
    // `close` only reports after its tasks are done, so the device search opened before it has
    // already ended.
    EXPECT_TRUE(looking.ended()) << "every task has ended when close tells so";

    // The same calls on a closed core, then on one that is gone: the handle outlives both.
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "gone" : "closed");
        if (gone) core.reset();
        std::vector<Outcome<void>> outcomes;
        auto keep = [&outcomes](Outcome<void> outcome) { outcomes.push_back(std::move(outcome)); };
        // The send tells nothing of a cancellation itself. It is counted as one only when it lists
        // nothing, has no more to list and refuses nothing.
        engine.send(nearbyDevice(), textChoice("late"), [&outcomes](const SendListed& listed) {
            // Told as a send that goes no further, for no reason of its own.
            outcomes.push_back(listed.parts.empty() && !listed.more && !listed.refused ? Outcome<void>::cancelled()
                                                                                       : Outcome<void>::success());
        });
        // With the send, these make the five outcomes of `Outcome<void>` that the wait below
        // expects. The pause answers through its own `Outcome<bool>`.
        engine.cancelSending(3000, keep);
        engine.adopt(root / "records", keep);
        engine.withTrust(someDevice(3), trust_action::Forget{}, keep);
        engine.updateSettings([](const settings::Settings& s) { return s; }, keep);
        std::optional<Outcome<bool>> held;
        engine.pauseIncoming(someDevice(4), someTransfer(), [&held](Outcome<bool> o) { held.emplace(o); });
        ui.runUntil([&] { return outcomes.size() == 5 && held.has_value(); });
        for (const Outcome<void>& outcome : outcomes) EXPECT_TRUE(core::async::isCancellation(outcome.failure()));
        EXPECT_TRUE(core::async::isCancellation(held->failure()));

        Seen seen;
        // Each watch handle must already be ended as soon as it is made, and must post nothing.
        for (const Watching& watching : watchAll(engine, seen)) EXPECT_TRUE(watching.ended());
        EXPECT_TRUE(engine.lookForDevices().ended());
        // An empty queue on the interface thread shows that no watch posted a value after the core
        // closed.
        EXPECT_EQ(ui.waiting(), 0u) << "no watch posted anything";
    }
}

// Each bad choice is refused, with its reason, before any transfer is listed. A single bad path
// refuses the whole choice, even after good text.
TEST_F(EngineTest, WhatCannotBeSentIsRefusedWithItsReasonBeforeAnythingIsListed) {
    const Engine engine = started(*core);
    std::vector<std::vector<app::ActiveTransfer>> active;
    Watching listing = engine.watchActive([&active](auto list) { active.push_back(std::move(list)); });
    ASSERT_EQ(::mkdir((root / "folder").c_str(), 0700), 0);
    // A readable regular file, used to show that a good path does not save a choice that is bad
    // elsewhere.
    std::ofstream(root / "notes.txt") << "twelve bytes";
    const std::string notes = root / "notes.txt";
    struct Case {
        const char* name;
        SendChoice choice;
        SendRefusal refused;
    };
    // The empty text is refused even though `notes` is readable. A folder or a missing path is
    // refused as `Unreadable` with that exact path. So is the empty path.
    const Case cases[] = {
        {"an empty text", {"", {notes}}, send_refusal::NoText{}},
        {"a text longer than an offer carries",
         {std::string(core::protocol::ProtocolLimits::MAX_TEXT_SIZE + 1, 'x'), {}},
         send_refusal::TextTooLong{}},
        {"a folder", {std::nullopt, {notes, root / "folder"}}, send_refusal::Unreadable{root / "folder"}},
        {"nothing there, after a good text",
         {"hi", {root / "missing", notes}},
         send_refusal::Unreadable{root / "missing"}},
        {"no path", {std::nullopt, {std::string()}}, send_refusal::Unreadable{std::string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SendListed listed = listedSend(ui, engine, c.choice);
        EXPECT_TRUE(listed.parts.empty());
        EXPECT_FALSE(listed.more);
        ASSERT_TRUE(listed.refused.has_value());
        // Reasons are compared by their kind, and for `Unreadable` by their path as well.
        ASSERT_EQ(listed.refused->index(), c.refused.index());
        if (const auto* unreadable = std::get_if<send_refusal::Unreadable>(&c.refused)) {
            EXPECT_EQ(std::get<send_refusal::Unreadable>(*listed.refused).path, unreadable->path);
        }
    }
    // No list has held a transfer. The watch's first list is posted like any other and may still be
    // on its way.
    ui.runUntil([&] { return !active.empty(); });
    ASSERT_FALSE(active.empty());
    for (const auto& list : active) EXPECT_TRUE(list.empty());
}

// Send items are made, held and destroyed on the core. They are still destroyed there when the
// interface keeps rows and send values past the core's close and reset.
TEST_F(EngineTest, TheItemsOfASendAreMadeHeldAndReleasedOnTheCoreEvenWhenTheInterfaceOutlivesIt) {
    auto releases = std::make_shared<Releases>();
    OpenFiles counted = [releases](std::vector<std::string> paths, asio::thread_pool&) {
        return countedFiles(std::move(paths), releases);
    };
    // Replaces the fixture's core with one that opens files through `countedFiles`, so the items
    // are counted and the paths need not exist.
    core.emplace(ui.post(), quietPlatform(dnsSd), std::move(counted));
    const Engine engine = started(*core);
    std::vector<std::vector<app::ActiveTransfer>> active;
    Watching listing = engine.watchActive([&active](auto list) { active.push_back(std::move(list)); });
    // One text and more files than an offer carries: the text and the first files go at once, the
    // last file waits, on the core, for them to arrive, which they never do here.
    const auto most = static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER);
    std::vector<std::string> paths;
    // `most + 1` paths, `f0` to `f<most>`. The first offer takes `f0` to `f<most - 1>`, and
    // `f<most>` waits on the core for a later offer.
    for (std::size_t i = 0; i <= most; ++i) paths.push_back("f" + std::to_string(i));
    std::vector<SendListed> told;
    engine.send(nearbyDevice(), SendChoice{"with files", paths},
                [&told](SendListed listed) { told.push_back(std::move(listed)); });
    ui.runUntil([&] { return !told.empty() && !active.empty() && active.back().size() == 2; });
    ASSERT_EQ(told.size(), 1u);
    // Two parts, one for the text and one for the files that fit in an offer. With `more` set, the
    // last file is still to come.
    ASSERT_EQ(told.front().parts.size(), 2u);
    EXPECT_TRUE(told.front().more);
    EXPECT_TRUE(told.front().parts[0].text);
    EXPECT_EQ(told.front().parts[1].firstFile, 0u);
    EXPECT_EQ(told.front().parts[1].fileCount, most);
    // Every path has been opened already, including the file that waits.
    EXPECT_EQ(releases->made.load(), static_cast<int>(paths.size()));

    // The core is closed first, while this thread still holds the rows and what the send told.
    bool closed = false;
    core->close([&closed](Outcome<void>) { closed = true; });
    // Closing the core ends the waiting part, and the send tells a second, last time with nothing
    // listed.
    ui.runUntil([&] { return closed && told.size() == 2; });
    EXPECT_TRUE(told.back().parts.empty()) << "the waiting part goes with the core";
    EXPECT_FALSE(told.back().more);
    EXPECT_FALSE(told.back().refused.has_value());
    // The core is reset before this thread drops its rows and send values, so any item those still
    // held would be destroyed here, on the interface's thread, and counted.
    core.reset();
    active.clear();
    told.clear();
    // Every item made has been destroyed, and none on this thread.
    EXPECT_EQ(releases->released.load(), releases->made.load());
    EXPECT_EQ(releases->onInterface.load(), 0) << "an item of the send was released on the interface's thread";
}

// `start` returns before a gate inside it opens. In one pass the gate sits in the platform build,
// in the other in the first read of the identity store.
TEST_F(EngineTest, NeitherASlowPlatformBuildNorASlowIdentityHoldsTheCallingThread) {
    for (const bool slowPlatform : {true, false}) {
        SCOPED_TRACE(slowPlatform ? "platform" : "identity");
        auto gate = std::make_shared<Gate>();
        // Only the platform pass sets this, and the identity pass checks the store's own flag
        // instead.
        auto passed = std::make_shared<std::atomic<bool>>(true);
        DesktopCore::BuildPlatform build = quietPlatform(dnsSd);
        if (slowPlatform) {
            build = [gate, passed, quiet = std::move(build)](const DesktopCore::PlatformRequest& request) {
                passed->store(gate->pass());
                return quiet(request);
            };
        }
        DesktopCore slow(ui.post(), std::move(build));
        // The same file store is used in both passes. Only in the identity pass is it wrapped to
        // wait at the gate.
        std::shared_ptr<identity::SecretStore> secrets = slow.fileSecrets(data + "/identity.key");
        std::shared_ptr<SlowSecrets> slowSecrets;
        if (!slowPlatform) {
            slowSecrets = std::make_shared<SlowSecrets>(secrets, gate, io);
            secrets = slowSecrets;
        }

        std::optional<Outcome<EngineStart>> outcome;
        slow.start(data, downloads, DownloadFolder::partialsOf(downloads), "1.0", delivery, confirmer, secrets, nullptr,
                   nullptr, [&outcome](Outcome<EngineStart> o) { outcome.emplace(std::move(o)); });
        // Had the call waited for the gate, the gate would have run out before this line.
        gate->open();
        ui.runUntil([&] { return outcome.has_value(); });
        // The check must be true: the gated step saw the gate open, not the guard run out.
        EXPECT_TRUE(slowPlatform ? passed->load() : slowSecrets->passed_->load());
        ASSERT_TRUE(outcome->succeeded()) << messageOf(outcome->failure());
        // Being slow must not change the result, so the start still ends `Ready`.
        EXPECT_TRUE(std::holds_alternative<engine_start::Ready>(outcome->value()));
    }
}

}  // namespace
}  // namespace twn::shared::desktop
