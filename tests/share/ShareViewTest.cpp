// The share window offscreen: what its footer, its notices and its cards show in each stage, and
// what its buttons do, over a session whose core sees one device on loopback where nothing answers
// (a send to it waits at the question before a first send, so the sending stage holds still).

#include "share/ShareView.hpp"

#include "share/ApplicationStatus.hpp"
#include "share/Notice.hpp"
#include "share/SendingView.hpp"
#include "share/ShareSession.hpp"
#include "share/ShareTestCore.hpp"
#include "share/Summary.hpp"
#include "support/TempFolder.hpp"
#include "ui/PeerTestProcess.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/launch/AppStarted.hpp"
#include "ui/launch/SingleInstance.hpp"
#include "ui/texts/NotReadyTexts.hpp"
#include "ui/texts/TransferTexts.hpp"
#include "ui/widgets/SendConfirmationView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::share {
namespace {

namespace fs = std::filesystem;
using test::qtReaches;

// Calling ensure in a namespace-scope initializer makes the Qt application exist before any test
// in this file builds a widget. The bool only gives the call a place to run, hence
// [[maybe_unused]].
[[maybe_unused]] const bool viewTestApplication = (test::QtTestApplication::ensure(), true);

// The one device these tests list. The lookups of the row "device-Desk" and the texts "Sending to
// Desk" and "Sent to Desk" below are written out with this name, so they have to change with it.
constexpr const char* VIEW_DEVICE_NAME = "Desk";

/// A keyring that keeps the start waiting until the core closes, as one that never answers does.
class ViewSilentKeyring final : public shared::identity::SecretStore {
public:
    // The timer is set to the largest time point the steady clock has, so the wait does not end by
    // expiry and no secret is ever handed back. A start that reads through this store stays in the
    // Loading stage.
    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        const auto executor = co_await asio::this_coro::executor;
        asio::steady_timer never(executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
        co_return std::nullopt;
    }
    // Writes are accepted and dropped.
    asio::awaitable<void> write(std::span<const std::uint8_t>) override { co_return; }
};

// Each test sets the plain fields (services, listsDevice, silentKeyring, applicationSays) first
// and then calls makeSession, which reads them. Changing a field after makeSession does not reach
// that session.
class ShareViewTest : public ::testing::Test {
protected:
    // Each test gets a data folder under its own temporary root and a device on a loopback port
    // that was free when asked. With no peer started nothing listens there, so a send to it stays
    // unanswered.
    void SetUp() override {
        fs::create_directories(root / "data");
        // A fixed 32-byte digest gives the device a valid id for listing; startPeer replaces it
        // with the id the peer reports.
        const std::vector<std::uint8_t> digest(32, 9);
        device = test::ShareTestDevice{VIEW_DEVICE_NAME, core::protocol::DeviceId::fromDigest(digest),
                                       test::shareFreeLoopbackPort()};
    }

    /// A receiver on loopback that says yes and, unless told otherwise, holds the transfer from its
    /// first byte; the device listed is then this peer, under the same name.
    void startPeer(std::vector<std::string> hold = {"--hold-at", "1", "--hold-for", "60"}) {
        // GTEST_SKIP inside this helper returns only from the helper. So every caller checks
        // IsSkipped(), and HasFatalFailure() for the assertions below, before going on.
        const auto program = test::sharePeerProgram();
        if (!program) GTEST_SKIP() << "no tarnwick-peer: build it, or name it in TWN_PEER_PROGRAM";
        // The peer keeps its data, inbox and key file under the same root as the test. It listens
        // on the port SetUp picked and answers yes to its own prompts, so only the sender's
        // question is left for the tests to answer.
        std::vector<std::string> arguments{"receive",
                                           "--data",
                                           root / "peer",
                                           "--into",
                                           root / "inbox",
                                           "--port",
                                           std::to_string(device.port),
                                           "--host",
                                           "127.0.0.1",
                                           "--key-file",
                                           root / "peer.key",
                                           "--answer-prompts",
                                           "yes"};
        // The hold arguments go last. The default holds the transfer at byte 1 for 60 seconds; an
        // empty list, as the hold-button test passes, lets the bytes run.
        arguments.insert(arguments.end(), hold.begin(), hold.end());
        peer = std::make_unique<test::PeerTestProcess>(*program, arguments);
        // The peer announces itself with a "listening" message; if none comes, the assertion
        // prints everything the peer told so far.
        const auto listening = peer->waitFor("listening");
        ASSERT_TRUE(listening.has_value()) << peer->told();
        const auto id = core::protocol::DeviceId::parse(listening->value("deviceId").toString().toStdString());
        ASSERT_TRUE(id.has_value()) << peer->told();
        // The listed device now carries the peer's own id, so what the loopback DNS-SD advertises
        // and resolves on this port names the peer that answers there.
        device.id = *id;
    }

    // With setUp false, markAppStarted is skipped on the data folder, which is how the "Open
    // Tarnwick first" notice is reached.
    void makeSession(std::vector<SharedArgument> arguments, bool setUp = true) {
        const ui::Configuration configuration{ui::Places(root / "data", false), root / "Downloads", "1.0"};
        if (setUp) ui::markAppStarted(configuration.places);
        ShareSession::Options options;
        options.configuration = [configuration] { return configuration; };
        // With listsDevice false the browse finds nothing, so the looking card stays on screen.
        options.model.buildPlatform = test::shareTestPlatform(listsDevice ? std::vector<test::ShareTestDevice>{device}
                                                                          : std::vector<test::ShareTestDevice>{});
        // This wraps the usual builder rather than replacing it. The platform is built as before,
        // and only its secret store is swapped for the keyring that never answers, which holds the
        // start in Loading.
        if (silentKeyring) {
            options.model.buildPlatform = [build = options.model.buildPlatform](const auto& request) {
                auto platform = build(request);
                platform.secrets = std::make_shared<ViewSilentKeyring>();
                return platform;
            };
        }
        // Left unset, the model keeps its own check of the system's services.
        if (services) options.model.checkServices = services;
        // The session, the SingleInstance below and the ApplicationStatus asker all use
        // root/runtime, so the asker's questions reach the application claimed here.
        options.instanceFolder = QString::fromStdString(root / "runtime");
        options.closeDelay = std::chrono::hours(1);
        // The relative names the tests pass, such as "big.bin" and "film.mkv", are the files
        // written directly under root; "missing" names nothing there.
        ItemSources sources{root.path(), {}};
        // The items are loaded through the lambda, which holds copies of the arguments and
        // sources. Each call of the finish callback adds one to finishes, which tests compare with
        // 0 and 1.
        session = std::make_unique<ShareSession>([arguments, sources] { return SharedItems::load(arguments, sources); },
                                                 [this] { ++finishes; }, std::move(options));
        // With applicationSays set, a SingleInstance claims the runtime folder and answers every
        // status question with that fixed value. The claim must come out First, so a previous
        // case's application has to be reset before the next makeSession.
        if (applicationSays) {
            application = std::make_unique<ui::SingleInstance>(QString::fromStdString(root / "runtime"));
            ASSERT_EQ(application->claim(), ui::SingleInstance::Claim::First) << application->failure().toStdString();
            application->answerStatus([says = *applicationSays] { return says; });
        }
        asker = std::make_unique<ApplicationStatus>(QString::fromStdString(root / "runtime"));
        // The view takes the session by reference and the asker by pointer, so both must outlive
        // the view; the fields and the resets below keep that order.
        view = std::make_unique<ShareView>(*session, asker.get());
        // The window is shown before start, so tests that look right after makeSession see the
        // Loading parts.
        view->show();
        session->start();
    }

    // Fatal assertions here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // It waits for Loading to end, requires Choosing, then waits until the sending view lists at
    // least one row.
    void reachChoosingWithTheDevice() {
        ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Loading>(session->stage()); }));
        ASSERT_EQ(session->stage(), ShareStage(stage::Choosing{})) << toString(session->stage());
        ASSERT_NE(view->sendingView(), nullptr);
        ASSERT_TRUE(qtReaches([&] { return !view->sendingView()->rows().empty(); })) << "the device is not listed";
    }

    // Finds a descendant of the view by object name and type W. It yields null when none matches,
    // which callers check or dereference at once.
    template <class W = QWidget>
    [[nodiscard]] W* part(const char* name) const {
        return view->findChild<W*>(QString::fromUtf8(name));
    }
    // True only when the part exists and would be visible with the view shown. A part that is
    // missing, or hidden itself or in any ancestor, counts as not shown.
    [[nodiscard]] bool shows(const char* name) const {
        const QWidget* found = part(name);
        return found != nullptr && found->isVisibleTo(view.get());
    }
    // The same button reads Close or Stop depending on the stage; tests read its text and enabled
    // state after each step.
    [[nodiscard]] QPushButton* closeButton() const { return part<QPushButton>("close"); }

    /// Which service is missing, as the model is told; the system's own when none.
    std::function<ui::MissingService()> services;
    /// Whether the device search finds the device.
    bool listsDevice = true;
    /// The start waits for a keyring that does not answer.
    bool silentKeyring = false;
    /// What the application answers when asked how its start stands; none: it does not run.
    std::optional<ui::SingleInstance::Status> applicationSays;
    // Claimed in makeSession only when applicationSays is set.
    std::unique_ptr<ui::SingleInstance> application;
    test::TempFolder root;
    // SetUp replaces this with the named device on a free port.
    test::ShareTestDevice device{"", core::protocol::DeviceId::fromDigest(std::vector<std::uint8_t>(32, 1)), 0};
    std::unique_ptr<test::PeerTestProcess> peer;
    std::unique_ptr<ShareSession> session;
    std::unique_ptr<ApplicationStatus> asker;
    // Declared after the session and asker, so it is destroyed first, before the objects it refers
    // to. The loops below reset the same three in that order.
    std::unique_ptr<ShareView> view;
    // Counts calls of the session's finish callback.
    int finishes = 0;
};

// Without markAppStarted the session has no model. The notice asks to open the application first,
// and the encryption and loading parts stay hidden.
TEST_F(ShareViewTest, WithoutTheApplicationTheNoticeSaysOpenItFirstAndTheButtonClosesOnce) {
    makeSession({shared_argument::GivenText{"hello"}}, false);
    EXPECT_EQ(view->windowTitle(), "Tarnwick");
    EXPECT_EQ(view->size(), QSize(ShareView::SIDE, ShareView::SIDE));
    const auto* notice = part<Notice>(ShareView::NOTICE_PART);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(view.get()));
    EXPECT_EQ(notice->title(), "Open Tarnwick first");
    EXPECT_EQ(notice->message(), "Tarnwick has to be opened once on this computer before it can send from here.");
    EXPECT_FALSE(shows(ShareView::ENCRYPTED_PART)) << "no model, no encryption line";
    EXPECT_FALSE(shows(ShareView::LOADING_PART));
    EXPECT_EQ(closeButton()->text(), "Close");
    EXPECT_TRUE(closeButton()->isEnabled());

    // One click disables the button at once. The later close of the window must not end the
    // session a second time, which the count of 1 after a further 100 ms checks.
    closeButton()->click();
    EXPECT_FALSE(closeButton()->isEnabled()) << "the button is pressed once";
    view->close();
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
    // Gives a second finish time to arrive before counting.
    test::runQtFor(100);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(view->isVisible()) << "the window goes when the program ends, not at its close button";
}

// Q alone must leave the session running. Ctrl+Q must start the close the same way the window
// manager's close does.
TEST_F(ShareViewTest, CtrlQClosesTheWindowAsTheWindowManagersCloseDoesAndQAloneDoesNot) {
    makeSession({shared_argument::GivenText{"hello"}});
    reachChoosingWithTheDevice();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Keys go to the focused widget when there is one, else to the view, so each key lands where a
    // user's key would.
    QWidget* focused = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : view.get();

    QTest::keyClick(focused, Qt::Key_Q);
    test::runQtFor(100);
    // After 100 ms of events nothing has finished and the close button is still usable.
    EXPECT_EQ(finishes, 0);
    EXPECT_TRUE(closeButton()->isEnabled());

    // The button's state is read right after this key, with no wait for events.
    QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(closeButton()->isEnabled()) << "closing, as after the window manager's close";
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
}

// Each case pairs what the running application says (or that none runs) with how this window's own
// start goes, and fixes the lines the window shows.
TEST_F(ShareViewTest, WhileTheStartIsHeldTheWindowSaysWhyInTheApplicationsWords) {
    const std::string keyFile = root / "data/identity.key";
    // The application's answer while it waits: not ready, with two lines.
    const ui::SingleInstance::Status waits{
        false,
        {"Starting\u2026 waiting for this computer\u2019s identity, kept in the keyring as \u201cTarnwick\u201d.",
         std::string(ui::NotReadyTexts::KEYRING_NOT_ANSWERING)}};
    const ui::SingleInstance::Status gaveUp{
        false,
        {std::string(ui::NotReadyTexts::NO_IDENTITY),
         "It is kept in the keyring as \u201cTarnwick\u201d, and no keyring service answers: start the keyring (log in "
         "to a desktop that runs one)."}};
    struct Case {
        const char* name;
        std::optional<ui::SingleInstance::Status> application;
        /// This window's own start waits, rather than finding no key.
        bool waits;
        std::vector<std::string> says;
    };
    // The application's lines win whenever it answers not ready, even where this start ends in
    // NoIdentity. When the application runs and is ready, the window says only STARTING. With no
    // application, the window uses its own two lines, the second naming keyFile.
    const Case cases[] = {
        {"the application waits, and this start too", waits, true, waits.notReady},
        {"the application has given up, and this start waits", gaveUp, true, gaveUp.notReady},
        {"the application waits, and this start finds no key", waits, false, waits.notReady},
        {"the application runs, and this start waits",
         ui::SingleInstance::Status{true, {}},
         true,
         {std::string(ui::NotReadyTexts::STARTING)}},
        {"no application, and this start finds no key",
         std::nullopt,
         false,
         {std::string(ui::NotReadyTexts::NO_IDENTITY),
          keyFile + " is not a Tarnwick key: put this computer\u2019s key in its place."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key path is cleared for each case so a directory left by an earlier one does not
        // decide this one. A directory in its place is what makes the start find no key.
        fs::remove_all(keyFile);
        if (!c.waits) fs::create_directories(keyFile);
        // The silent keyring keeps the start waiting in Loading. Without it the start looks at
        // keyFile and, finding the directory, ends in NoIdentity.
        silentKeyring = c.waits;
        applicationSays = c.application;
        ASSERT_NO_FATAL_FAILURE(makeSession({shared_argument::GivenText{"hello"}}));
        QStringList lines;
        for (const std::string& line : c.says) lines << QString::fromStdString(line);
        // The lines are joined with newlines, e.g. "A" and "B" become "A\nB", the form the reading
        // label and the notice show.
        const QString said = lines.join(QLatin1Char('\n'));
        if (c.waits) {
            // Polled, because the application's answer arrives through the asker some time after
            // the window shows.
            ASSERT_TRUE(qtReaches([&] { return part<QLabel>(ShareView::READING_PART)->text() == said; }))
                << part<QLabel>(ShareView::READING_PART)->text().toStdString();
            EXPECT_TRUE(shows(ShareView::LOADING_PART));
            EXPECT_EQ(session->stage(), ShareStage(stage::Loading{}));
        } else {
            ASSERT_TRUE(qtReaches([&] { return std::holds_alternative<stage::NoIdentity>(session->stage()); }));
            const auto* notice = part<Notice>(ShareView::NOTICE_PART);
            ASSERT_TRUE(qtReaches([&] { return notice->message() == said; })) << notice->message().toStdString();
            EXPECT_EQ(notice->title(), "Tarnwick cannot start");
        }
        // In both branches the view also exposes the raw lines, equal to c.says.
        EXPECT_EQ(view->notReadyLines(), c.says);
        // The view goes first, then the asker and session it refers to. The application goes last
        // so the next case can claim the runtime folder First.
        view.reset();
        asker.reset();
        session.reset();
        application.reset();
    }
}

// Each case builds the session and brings it to one stage. Escape must then disable the close
// button and end the session, as a click does.
TEST_F(ShareViewTest, EscapeClosesTheWindowAsItsCloseButtonDoesInEveryStage) {
    struct Case {
        const char* name;
        /// Makes the session and brings it to the stage.
        std::function<void()> reach;
    };
    const std::string keyFile = root / "data/identity.key";
    const Case cases[] = {
        {"open Tarnwick first", [&] { makeSession({shared_argument::GivenText{"hello"}}, false); }},
        {"starting",
         [&] {
             // The never-answering keyring keeps this case in Loading.
             silentKeyring = true;
             makeSession({shared_argument::GivenText{"hello"}});
         }},
        {"cannot start",
         [&] {
             // A directory where the key belongs ends the start in NoIdentity.
             fs::create_directories(keyFile);
             makeSession({shared_argument::GivenText{"hello"}});
             ASSERT_TRUE(qtReaches([&] { return std::holds_alternative<stage::NoIdentity>(session->stage()); }));
         }},
        {"nothing to send",
         [&] {
             // No file named "missing" exists under root, so nothing can be sent.
             makeSession({shared_argument::PathOrUri{"missing"}});
             ASSERT_TRUE(qtReaches([&] { return std::holds_alternative<stage::NothingToSend>(session->stage()); }));
         }},
        {"choosing",
         [&] {
             makeSession({shared_argument::GivenText{"hello"}});
             reachChoosingWithTheDevice();
         }},
        {"the question before a first send",
         [&] {
             // This case needs the peer, whose question before a first send is what shows the
             // confirmation part. If the peer program is absent, the skip returns only from this
             // lambda, and the loop stops at its check after reach.
             startPeer();
             if (IsSkipped() || HasFatalFailure()) return;
             makeSession({shared_argument::GivenText{"hello"}});
             ASSERT_NO_FATAL_FAILURE(reachChoosingWithTheDevice());
             // Clicking the device's row starts a send; with the peer listening, the model soon
             // asks the question.
             part<QAbstractButton>("device-Desk")->click();
             ASSERT_TRUE(qtReaches([&] { return !session->model()->confirmations().empty(); })) << peer->told();
             ASSERT_TRUE(shows(SendingView::CONFIRMATION_PART));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each reach, which may set the keyring again, so one case's silent keyring
        // or finish count does not carry into the next.
        silentKeyring = false;
        finishes = 0;
        ASSERT_NO_FATAL_FAILURE(c.reach());
        // The peer case is last in the list, so returning here ends the test after all other
        // stages were checked.
        if (IsSkipped()) return;
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QWidget* focused = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : view.get();
        // The key goes where focus is, as in the Ctrl+Q test.
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_FALSE(closeButton()->isEnabled()) << "closing, as after its button";
        ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
        // The view goes before the session it refers to.
        view.reset();
        asker.reset();
        session.reset();
        peer.reset();
        // The key the other stages made stays: gone, it would be missing.
        if (fs::is_directory(keyFile)) fs::remove_all(keyFile);
    }
}

// listsDevice false keeps the looking card up, since that card goes once a device is listed. The
// missing service is held in an atomic shared with the function the model calls, so the test can
// change the answer while the model keeps asking.
TEST_F(ShareViewTest, TheLookingCardNamesAMissingServiceUntilItIsThere) {
    auto missing = std::make_shared<std::atomic<ui::MissingService>>(ui::MissingService::SystemBus);
    services = [missing] { return missing->load(); };
    listsDevice = false;
    makeSession({shared_argument::GivenText{"hello"}});
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Loading>(session->stage()); }));
    ASSERT_EQ(session->stage(), ShareStage(stage::Choosing{})) << toString(session->stage());
    // True only when the looking card exists and is visible, and one of its labels reads exactly
    // the wanted text.
    const auto cardSays = [&](std::string_view text) {
        const QWidget* card = part(SendingView::LOOKING_PART);
        if (card == nullptr || !card->isVisibleTo(view.get())) return false;
        const QString wanted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        const auto labels = card->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) { return label->text() == wanted; });
    };
    // First the card shows the missing system bus and its hint instead of the looking texts.
    ASSERT_TRUE(qtReaches([&] { return cardSays(ui::PlatformCheck::NO_SYSTEM_BUS); }));
    EXPECT_TRUE(cardSays(ui::PlatformCheck::NO_SYSTEM_BUS_HINT));

    // The model asks again while something is missing: the card follows when the bus is there.
    missing->store(ui::MissingService::None);
    // After the store, the model's next ask gets None, and the card goes back to the plain looking
    // text and hint.
    ASSERT_TRUE(qtReaches([&] { return cardSays(SendingView::LOOKING); }));
    EXPECT_TRUE(cardSays(SendingView::LOOKING_HINT));
}

// The path "missing" names nothing under root, so loading ends in NothingToSend.
TEST_F(ShareViewTest, NothingUsableShowsItsNoticeWithTheEncryptionLine) {
    makeSession({shared_argument::PathOrUri{"missing"}});
    EXPECT_TRUE(shows(ShareView::ENCRYPTED_PART)) << "the model exists from the start";
    EXPECT_TRUE(shows(ShareView::LOADING_PART));
    EXPECT_TRUE(shows(ShareView::READING_PART)) << "the window says it is reading what it was given";
    // Once loading ends, the loading and reading parts go, and the notice names each item left out
    // with its reason.
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Loading>(session->stage()); }));
    EXPECT_FALSE(shows(ShareView::LOADING_PART));
    EXPECT_FALSE(shows(ShareView::READING_PART));
    EXPECT_EQ(part<Notice>(ShareView::NOTICE_PART)->title(), "Nothing to send");
    EXPECT_EQ(part<Notice>(ShareView::NOTICE_PART)->message(),
              "Left out: \u201Cmissing\u201D (not found). Tarnwick sends files, photos, videos, links and text.");
    EXPECT_EQ(closeButton()->text(), "Close");
}

// This test needs the peer, which holds the transfer from its first byte, so the send stays in the
// Sending stage long enough to read.
TEST_F(ShareViewTest, ARowSendsAndTheQuestionBeforeAFirstSendComesBeforeTheSendingCard) {
    startPeer();
    if (IsSkipped() || HasFatalFailure()) return;
    makeSession({shared_argument::GivenText{"hello"}});
    ASSERT_NO_FATAL_FAILURE(reachChoosingWithTheDevice());
    EXPECT_FALSE(shows(ShareView::NOTICE_PART));
    EXPECT_TRUE(shows(SendingView::CHOOSING_PART));
    EXPECT_FALSE(shows(SendingView::LOOKING_PART)) << "the looking card goes once a device is listed";
    // The search keeps running while the list is shown: the view counts as the model's one looker
    // even with the looking card hidden.
    EXPECT_TRUE(view->sendingView()->isLooking());
    EXPECT_EQ(session->model()->lookers(), 1);
    auto* row = part<QAbstractButton>("device-Desk");
    ASSERT_NE(row, nullptr);
    // The first row's button is the same widget found by name.
    EXPECT_EQ(view->sendingView()->rows().front().second, row);

    // The stage and the button's text are read right after the click, without waiting for Qt
    // events.
    row->click();
    EXPECT_EQ(session->stage(), ShareStage(stage::Sending{VIEW_DEVICE_NAME}));
    EXPECT_EQ(closeButton()->text(), "Stop");
    // Before the core lists the send: a bar without a measure and no status line.
    EXPECT_TRUE(shows("sending"));
    EXPECT_TRUE(shows(SendingView::WAITING_PART));
    EXPECT_FALSE(shows(SendingView::PROGRESS_PART));
    EXPECT_FALSE(shows("transfer-status"));
    EXPECT_EQ(part("sending")->findChild<QLabel*>()->text(), "Sending to Desk");

    // The question comes from the model's list of confirmations; if none comes, the wait prints
    // what the peer told.
    ASSERT_TRUE(qtReaches([&] { return !session->model()->confirmations().empty(); })) << peer->told();
    EXPECT_TRUE(shows(SendingView::CONFIRMATION_PART));
    EXPECT_FALSE(shows("sending")) << "the question comes before the stage's card";
    EXPECT_TRUE(shows("summary"));
    auto* question = part(SendingView::CONFIRMATION_PART)->findChild<ui::SendConfirmationView*>();
    ASSERT_NE(question, nullptr);

    // Saying no ends the send here: the list comes back.
    question->findChild<QPushButton*>("no")->click();
    // Polled, because the answer no ends the send through the model rather than at once.
    ASSERT_TRUE(qtReaches([&] { return !std::holds_alternative<stage::Sending>(session->stage()); }));
    EXPECT_EQ(session->stage(), ShareStage(stage::Choosing{})) << toString(session->stage());
    EXPECT_FALSE(shows(SendingView::CONFIRMATION_PART));
    EXPECT_TRUE(shows(SendingView::CHOOSING_PART));
    EXPECT_EQ(closeButton()->text(), "Close");
}

TEST_F(ShareViewTest, ARunningSendShowsItsStatusLineAndNoHoldButtonWhileOnlyThePeerHoldsIt) {
    startPeer();
    if (IsSkipped() || HasFatalFailure()) return;
    // Large enough that the peer's hold comes before its end.
    test::shareSparseFile(root / "big.bin", 2'000'000'000);
    makeSession({shared_argument::PathOrUri{"big.bin"}});
    ASSERT_NO_FATAL_FAILURE(reachChoosingWithTheDevice());
    part<QAbstractButton>("device-Desk")->click();
    ASSERT_TRUE(qtReaches([&] { return !session->model()->confirmations().empty(); })) << peer->told();
    // The question is answered yes before the watch on confirmations starts, so asked records only
    // later changes.
    part(SendingView::CONFIRMATION_PART)->findChild<QPushButton*>("yes")->click();
    // Each change of the confirmation list appends its new size. The sizes are printed if a
    // question is still pending once the transfer is paused.
    std::vector<std::size_t> asked;
    QObject::connect(session->model(), &ui::AppModel::confirmationsChanged,
                     [&] { asked.push_back(session->model()->confirmations().size()); });
    // The peer's hold shows up on the sender as a Paused status on the first transfer.
    ASSERT_TRUE(qtReaches([&] {
        return !session->model()->transfers().empty() && std::holds_alternative<shared::app::active_status::Paused>(
                                                             session->model()->transfers().front().status());
    })) << peer->told();
    EXPECT_TRUE(session->model()->confirmations().empty()) << ::testing::PrintToString(asked);
    EXPECT_TRUE(shows("sending"));
    EXPECT_TRUE(shows(SendingView::PROGRESS_PART));
    EXPECT_FALSE(shows(SendingView::WAITING_PART));
    const auto& transfer = session->model()->transfers().front();
    // The status line is the shared statusLine text for this transfer's device and status.
    EXPECT_EQ(part<QLabel>("transfer-status")->text().toStdString(),
              ui::statusLine(transfer.deviceName(), transfer.status()));
    EXPECT_FALSE(shows("hold")) << "a hold of the peer alone is the peer's to lift";

    // Stop ends the whole session, not just the send.
    closeButton()->click();
    EXPECT_FALSE(closeButton()->isEnabled());
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; })) << "Stop closes the whole session";
}

// startPeer({}) passes no hold arguments, so the peer takes the bytes freely. The
// 2,000,000,000-byte sparse file keeps the send moving while the button is tried.
TEST_F(ShareViewTest, TheHoldButtonPausesAMovingSendAndResumesItsOwnPause) {
    startPeer({});
    if (IsSkipped() || HasFatalFailure()) return;
    test::shareSparseFile(root / "film.mkv", 2'000'000'000);
    makeSession({shared_argument::PathOrUri{"film.mkv"}});
    ASSERT_NO_FATAL_FAILURE(reachChoosingWithTheDevice());
    part<QAbstractButton>("device-Desk")->click();
    // Gives none while the model lists no transfer, else the first transfer's status.
    const auto status = [&]() -> std::optional<shared::app::ActiveTransfer::Status> {
        if (session->model()->transfers().empty()) return std::nullopt;
        return session->model()->transfers().front().status();
    };
    // The lambda runs again on each poll, so it answers yes to the question whenever one is
    // pending. It stops once the first transfer is Moving.
    ASSERT_TRUE(qtReaches([&] {
        if (!session->model()->confirmations().empty()) {
            part(SendingView::CONFIRMATION_PART)->findChild<QPushButton*>("yes")->click();
        }
        return status() && std::holds_alternative<shared::app::active_status::Moving>(*status());
    })) << peer->told();
    // While the send moves, the hold button is shown and reads Pause.
    auto* hold = part<QPushButton>("hold");
    EXPECT_TRUE(shows("hold"));
    EXPECT_EQ(hold->text(), "Pause");
    hold->click();
    // byMe marks a pause made on this side, as against one made by the peer.
    ASSERT_TRUE(qtReaches([&] {
        const auto now = status();
        const auto* paused = now ? std::get_if<shared::app::active_status::Paused>(&*now) : nullptr;
        return paused != nullptr && paused->byMe;
    })) << "the send was not paused here";
    EXPECT_EQ(hold->text(), "Resume");
    EXPECT_EQ(part<QLabel>("transfer-status")->text().toStdString(),
              ui::statusLine(session->model()->transfers().front().deviceName(), *status()));
    hold->click();
    // Either no listed transfer or a status other than Paused counts as resumed.
    ASSERT_TRUE(qtReaches([&] {
        return !status() || !std::holds_alternative<shared::app::active_status::Paused>(*status());
    })) << "the send was not resumed";
    closeButton()->click();
    ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
}

// No peer runs here: the failed and sent stages are driven by calling the session directly.
TEST_F(ShareViewTest, SentAndFailedCardsAndTryAgain) {
    makeSession({shared_argument::GivenText{"hello"}});
    ASSERT_NO_FATAL_FAILURE(reachChoosingWithTheDevice());
    // sendFailed alone moves the window to the failed card, with the reason as one of its labels.
    session->sendFailed("report.pdf cannot be read", VIEW_DEVICE_NAME);
    EXPECT_TRUE(shows("failed"));
    EXPECT_FALSE(shows(SendingView::CHOOSING_PART));
    QStringList failedTexts;
    for (const auto* label : part("failed")->findChildren<QLabel*>()) failedTexts << label->text();
    EXPECT_TRUE(failedTexts.contains("report.pdf cannot be read")) << failedTexts.join('|').toStdString();
    // Try Again returns to Choosing with the device list shown.
    part<QPushButton>("tryAgain")->click();
    EXPECT_EQ(session->stage(), ShareStage(stage::Choosing{}));
    EXPECT_TRUE(shows(SendingView::CHOOSING_PART));

    // The device does not answer: its send stays pending until its end is told here.
    session->send(session->model()->nearby().front());
    // Waits until the session records the send, whose transfer id the ended transfer below must
    // carry.
    ASSERT_TRUE(qtReaches([&] { return !session->sends().empty(); }));
    // A completed end for that transfer id, reported as the core would report it, moves the window
    // to the sent card.
    session->transferEnded(
        shared::app::EndedTransfer::sentTo("Desk", core::protocol::message::Offer{session->sends().front(), {}},
                                           core::sender::send_result::Completed{}),
        {});
    EXPECT_TRUE(shows("sent"));
    QStringList sentTexts;
    for (const auto* label : part("sent")->findChildren<QLabel*>()) sentTexts << label->text();
    EXPECT_TRUE(sentTexts.contains("Sent to Desk")) << sentTexts.join('|').toStdString();
    EXPECT_EQ(closeButton()->text(), "Close");
}

// a.pdf holds 1500 bytes and b.txt 500. So the sizes below read 500 bytes for b.txt, 1.5 kB for
// a.pdf and 2 kB for both.
TEST(ShareSummaryTest, NameLineSizeTextsAndTheLeftOutCount) {
    test::QtTestApplication::ensure();
    test::TempFolder folder;
    std::ofstream(folder / "a.pdf") << std::string(1500, 'a');
    std::ofstream(folder / "b.txt") << std::string(500, 'b');
    struct Case {
        const char* name;
        SharedItems items;
        std::vector<LeftOutItem> leftOutItems;
        // An empty expected text means the label must be hidden.
        QString nameLine;  // empty: no file line
        QString size;
        QString texts;  // empty: no texts
        QString leftOut;
        /// The files chosen in all, where Try Again sends fewer of them.
        std::size_t chosen = 0;
    };
    // Cases with chosen set show "k of n files": one file listed with chosen 2 reads "1 of 2
    // files". With chosen at its default 0, the line names the one file or counts the files.
    // gone.bin is listed but missing, so "2 files" weighs only a.pdf's 1.5 kB. The long text keeps
    // four lines and ends in an ellipsis. Of five left-out items, three are named and the rest
    // read "and 2 more".
    const Case cases[] = {
        {"Try Again sends one of two", {{folder / "b.txt"}, {}}, {}, "1 of 2 files", "500 bytes", "", "", 2},
        {"Try Again sends two of three",
         {{folder / "a.pdf", folder / "b.txt"}, {}},
         {},
         "2 of 3 files",
         "2 kB",
         "",
         "",
         3},
        {"one file", {{folder / "a.pdf"}, {}}, {}, "a.pdf", "1.5 kB", "", ""},
        {"two files, one gone", {{folder / "a.pdf", folder / "gone.bin"}, {}}, {}, "2 files", "1.5 kB", "", ""},
        {"texts only",
         {{}, {"one", "two"}},
         {{"photos", LeftOutReason::Folder}},
         "",
         "",
         "one\ntwo",
         "Left out: \u201Cphotos\u201D (a folder)."},
        {"long text", {{}, {"1\n2\n3\n4\n5"}}, {}, "", "", "1\n2\n3\n4\u2026", ""},
        {"files and texts, every reason",
         {{folder / "a.pdf", folder / "b.txt"}, {"hi"}},
         {{"gone.txt", LeftOutReason::Missing},
          {"-", LeftOutReason::Empty},
          {"/dev/null", LeftOutReason::NotAFile},
          {"locked.txt", LeftOutReason::Unreadable},
          {"file://far/x", LeftOutReason::OtherComputer}},
         "2 files",
         "2 kB",
         "hi",
         "Left out: \u201Cgone.txt\u201D (not found), standard input (empty), \u201C/dev/null\u201D (not a regular "
         "file) and 2 more."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Summary for each case, all at 340 by 200, the same size as the long-name check
        // below.
        Summary summary;
        summary.resize(340, 200);
        summary.setItems(c.items, c.leftOutItems, totalFileSize(c.items.files), c.chosen);
        const auto label = [&summary](const char* name) { return summary.findChild<QLabel*>(name); };
        // Each label's visibility follows whether its expected text is empty. Name and texts are
        // compared only where shown; the left-out text is compared in every case, empty when
        // hidden.
        EXPECT_EQ(label(Summary::NAME_PART)->isVisibleTo(&summary), !c.nameLine.isEmpty());
        if (!c.nameLine.isEmpty()) {
            EXPECT_EQ(Summary::nameLine(c.items.files, c.chosen), c.nameLine);
            EXPECT_EQ(label(Summary::NAME_PART)->text(), c.nameLine);
            EXPECT_EQ(label(Summary::SIZE_PART)->text(), c.size);
        }
        EXPECT_EQ(label(Summary::TEXTS_PART)->isVisibleTo(&summary), !c.texts.isEmpty());
        if (!c.texts.isEmpty()) {
            EXPECT_EQ(label(Summary::TEXTS_PART)->text(), c.texts);
        }
        EXPECT_EQ(label(Summary::UNREADABLE_PART)->isVisibleTo(&summary), !c.leftOut.isEmpty());
        EXPECT_EQ(label(Summary::UNREADABLE_PART)->text(), c.leftOut);
    }
    // A long name is cut in the middle to two lines, its start and its extension kept.
    Summary summary;
    summary.resize(340, 200);
    const std::string longName = "Annual_report_" + std::string(200, 'x') + "_final.pdf";
    // Three arguments here: the size is given as 0 and chosen is left at its default.
    summary.setItems({{"/x/" + longName}, {}}, {}, 0);
    const QString shown = summary.findChild<QLabel*>(Summary::NAME_PART)->text();
    EXPECT_LE(shown.count(QLatin1Char('\n')), 1) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Annual_report_")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("_final.pdf")) << shown.toStdString();
    // The ellipsis U+2026 marks where the middle was cut.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();

    // The missing file counts as zero: 1500 + 0 + 500 = 2000.
    EXPECT_EQ(totalFileSize({folder / "a.pdf", folder / "missing", folder / "b.txt"}), 2000);
    // A single file's name line is its file name without the folders.
    EXPECT_EQ(Summary::nameLine({"/x/y/Quarterly report.pdf"}), "Quarterly report.pdf");
}

/// A send's transfers as the window sees them: a text and its files, or files alone.
TEST(SendingStatusTest, ASendOfSeveralTransfersShowsThemTogetherAndItsHoldActsOnAll) {
    namespace status = shared::app::active_status;
    using Status = shared::app::ActiveTransfer::Status;
    // Every pause, resume or cancel on the transfers built below is recorded here as text, e.g.
    // "pause out:0".
    std::vector<std::string> calls;
    // Builds a transfer to Desk with the id "out:" plus the name. Its pause callback records
    // "pause" when called with true and "resume" with false; its cancel records "cancel".
    const auto transfer = [&calls](const char* name, Status shown) {
        const std::string id = std::string("out:") + name;
        return shared::app::ActiveTransfer(
            id, false, "Desk",
            core::protocol::message::Offer{core::protocol::message::TransferId(std::string(32, 'a')), {}},
            std::move(shown), [&calls, id](bool here) { calls.push_back((here ? "pause " : "resume ") + id); },
            [&calls, id] { calls.push_back("cancel " + id); });
    };
    struct Case {
        const char* name;
        std::vector<Status> statuses;
        Status shown;
        std::vector<std::string> held;
    };
    // Moving statuses add up, e.g. {2,4} and {100,1000} give {102,1004}, and a Finishing part adds
    // nothing to the Moving one beside it. One Moving part makes the whole send Moving, so its
    // hold pauses every part, even one already held here. When all parts are held here, the hold
    // resumes all. A hold by the peer alone, or a send still connecting, leaves the hold nothing
    // to do.
    const Case cases[] = {
        {"the text is done, the files move",
         {status::Finishing{}, status::Moving{400, 1000}},
         status::Moving{400, 1000},
         {"pause out:0", "pause out:1"}},
        {"both move",
         {status::Moving{2, 4}, status::Moving{100, 1000}},
         status::Moving{102, 1004},
         {"pause out:0", "pause out:1"}},
        {"both held here",
         {status::Paused{true, false, 2, 4}, status::Paused{true, false, 100, 1000}},
         status::Paused{true, false, 102, 1004},
         {"resume out:0", "resume out:1"}},
        {"one held, one moving",
         {status::Paused{true, false, 2, 4}, status::Moving{100, 1000}},
         status::Moving{102, 1004},
         {"pause out:0", "pause out:1"}},
        {"held by the peer only", {status::Paused{false, true, 0, 4}}, status::Paused{false, true, 0, 4}, {}},
        {"still connecting", {status::Connecting{}, status::AwaitingAnswer{}}, status::AwaitingAnswer{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<shared::app::ActiveTransfer> transfers;
        // Transfers are named by index, so their ids are out:0, out:1 and so on.
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            transfers.push_back(transfer(std::to_string(i).c_str(), c.statuses[i]));
        }
        const std::optional<Status> shown = sendingStatus(transfers);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, c.shown) << shared::app::toString(*shown);
        // Cleared so only the calls of sendingHoldAction are compared.
        calls.clear();
        sendingHoldAction(*shown, transfers);
        EXPECT_EQ(calls, c.held);
    }
    // With no transfers there is no status to show.
    EXPECT_FALSE(sendingStatus({}).has_value());

    // A send in parts: the parts that arrived count, and the bar runs once over the whole send.
    const std::vector<shared::app::ActiveTransfer> part{transfer("2", status::Moving{200, 1000})};
    // Bytes of earlier parts are added and the total replaced: 2000 + 200 = 2200 of 3000, not 200
    // of 1000.
    EXPECT_EQ(sendingStatus(part, 2000, 3000), Status(status::Moving{2200, 3000}));
    const std::vector<shared::app::ActiveTransfer> heldPart{transfer("2", status::Paused{true, false, 200, 1000})};
    // A held part keeps its held-here flags and gets the same sums.
    EXPECT_EQ(sendingStatus(heldPart, 2000, 3000), Status(status::Paused{true, false, 2200, 3000}));
}

}  // namespace
}  // namespace twn::share
