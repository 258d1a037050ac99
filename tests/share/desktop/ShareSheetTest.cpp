// The share window as the user sees it on a real X screen, against a real receiver on loopback:
// choosing with the device listed, the question before a first send, the running send and the
// sent card, each written as share-desktop-*.png into $TWN_SCREENSHOTS for a person to look at.
// Off the private desktop of tools/with-desktop.sh it is skipped and never draws on a user's screen.

#include "share/SendingView.hpp"
#include "share/ShareSession.hpp"
#include "share/ShareTestCore.hpp"
#include "share/ShareView.hpp"
#include "support/TempFolder.hpp"
#include "ui/PeerTestProcess.hpp"
#include "ui/desktop/ChosenPalette.hpp"
#include "ui/launch/AppStarted.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::share {
namespace {

namespace fs = std::filesystem;
using test::qtReaches;

bool sheetOnThePrivateDesktop() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return qgetenv("TWN_TEST_DESKTOP") == "1" && !qEnvironmentVariableIsEmpty("DISPLAY") &&
           (platform.isEmpty() || platform == "xcb");
}

/// The application of this program, made only on the private desktop.
class SheetApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        if (sheetOnThePrivateDesktop() && QCoreApplication::instance() == nullptr) {
            application_ = std::make_unique<QApplication>(argc_, argv_);
            twn::test::useChosenPalette();
        }
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "test_share_desktop";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] const auto* const sheetApplication = ::testing::AddGlobalTestEnvironment(new SheetApplication);

/// The window's part of the screen as the X server shows it, written as NAME.png.
QImage sheetShot(const QWidget& window, const QString& name) {
    test::runQtFor(400);
    const QRect frame = window.frameGeometry();
    const QImage image =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    const QString folder = qEnvironmentVariable("TWN_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QStringLiteral("/share-desktop-") + name + QStringLiteral(".png"), "PNG"));
    }
    return image;
}

/// How many colours the image holds, up to a bound: a drawn window holds many, a blank one one.
std::size_t sheetColours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 64; y += 3) {
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

/// A receiver on loopback answering yes, and a share window on screen over a session of the
/// arguments `start` is given, with the session's records and data under `root`.
class ShareSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sheetOnThePrivateDesktop()) GTEST_SKIP() << "run through tools/with-desktop.sh";
        program = test::sharePeerProgram();
        if (!program) GTEST_SKIP() << "no tarnwick-peer: build it, or name it in TWN_PEER_PROGRAM";
        fs::create_directories(root / "data");
    }

    /// Starts the receiver (with `peerOptions` besides its own), then the session and its window,
    /// and waits for the device list.
    void start(std::vector<SharedArgument> arguments, std::vector<std::string> peerOptions = {}) {
        const int port = test::shareFreeLoopbackPort();
        std::vector<std::string> receiving{"receive",      "--data",     root / "peer",        "--into",
                                           root / "inbox", "--port",     std::to_string(port), "--host",
                                           "127.0.0.1",    "--key-file", root / "peer.key",    "--answer-prompts",
                                           "yes"};
        receiving.insert(receiving.end(), peerOptions.begin(), peerOptions.end());
        peer = std::make_unique<test::PeerTestProcess>(*program, receiving);
        const auto listening = peer->waitFor("listening");
        ASSERT_TRUE(listening.has_value()) << peer->told();
        const auto id = core::protocol::DeviceId::parse(listening->value("deviceId").toString().toStdString());
        ASSERT_TRUE(id.has_value());

        const ui::Configuration configuration{ui::Places(root / "data", false), root / "Downloads", "1.0"};
        ui::markAppStarted(configuration.places);
        ShareSession::Options options;
        options.configuration = [configuration] { return configuration; };
        options.model.buildPlatform = test::shareTestPlatform({test::ShareTestDevice{"tarnwick-peer", *id, port}});
        options.instanceFolder = QString::fromStdString(root / "runtime");
        options.closeDelay = std::chrono::hours(1);
        const ItemSources sources{root.path(), {}};
        session = std::make_unique<ShareSession>(
            [arguments = std::move(arguments), sources] { return SharedItems::load(arguments, sources); },
            [this] { ++finishes; }, std::move(options));
        window = std::make_unique<ShareView>(*session);
        window->move(80, 60);
        window->show();
        session->start();
        ASSERT_TRUE(qtReaches([&] {
            return window->sendingView() != nullptr && !window->sendingView()->rows().empty();
        })) << toString(session->stage());
    }

    /// Closes the session and waits until it has finished.
    void close() {
        session->close();
        ASSERT_TRUE(qtReaches([&] { return finishes > 0; }));
    }

    twn::test::TempFolder root;
    std::optional<std::string> program;
    std::unique_ptr<test::PeerTestProcess> peer;
    std::unique_ptr<ShareSession> session;
    std::unique_ptr<ShareView> window;
    int finishes = 0;
};

TEST_F(ShareSheetTest, ChoosingAQuestionSendingAndSentOnScreen) {
    test::shareSparseFile(
        root / "Holiday in the mountains with the whole family, summer 2024 (edited, final version for printing).mkv",
        300'000'000);
    ASSERT_NO_FATAL_FAILURE(start(
        {shared_argument::PathOrUri{
             "Holiday in the mountains with the whole family, summer 2024 (edited, final version for printing).mkv"},
         shared_argument::PathOrUri{"missing.txt"}}));
    const QImage choosing = sheetShot(*window, QStringLiteral("choosing"));
    EXPECT_GT(sheetColours(choosing), 8u);

    static_cast<QAbstractButton*>(window->sendingView()->rows().front().second)->click();
    ASSERT_TRUE(qtReaches([&] { return !session->model()->confirmations().empty(); })) << peer->told();
    sheetShot(*window, QStringLiteral("question"));
    // Each question is answered with its own visible button, as the user would.
    const auto answerShown = [this] {
        for (auto* yes : window->findChildren<QPushButton*>(QStringLiteral("yes"))) {
            if (yes->isVisible() && yes->isEnabled()) yes->click();
        }
    };
    answerShown();
    ASSERT_TRUE(qtReaches([&] {
        answerShown();
        return session->model()->confirmations().empty() && !session->model()->transfers().empty() &&
               (std::holds_alternative<shared::app::active_status::Paused>(
                    session->model()->transfers().front().status()) ||
                std::holds_alternative<shared::app::active_status::Moving>(
                    session->model()->transfers().front().status()));
    })) << peer->told();
    sheetShot(*window, QStringLiteral("sending"));

    ASSERT_TRUE(qtReaches([&] {
        answerShown();
        return !std::holds_alternative<stage::Sending>(session->stage());
    })) << peer->told();
    ASSERT_EQ(session->stage(), ShareStage(stage::Sent{"tarnwick-peer"})) << toString(session->stage());
    const QImage sent = sheetShot(*window, QStringLiteral("sent"));
    EXPECT_TRUE(session->model()->confirmations().empty());
    EXPECT_GT(sheetColours(sent), 8u);

    ASSERT_NO_FATAL_FAILURE(close());
}

TEST_F(ShareSheetTest, APartThatDoesNotArriveIsShownBesideWhatDidAndTryAgainSendsTheRest) {
    // The receiver cancels each transfer once 4 KiB of it arrived: the text comes, the film does not.
    test::shareSparseFile(root / "Holiday.mkv", 300'000'000);
    ASSERT_NO_FATAL_FAILURE(start({shared_argument::GivenText{"The film from the holiday, as promised."},
                                   shared_argument::PathOrUri{"Holiday.mkv"}},
                                  {"--cancel-at", "4096"}));
    const auto answerShown = [this] {
        for (auto* yes : window->findChildren<QPushButton*>(QStringLiteral("yes"))) {
            if (yes->isVisible() && yes->isEnabled()) yes->click();
        }
    };
    static_cast<QAbstractButton*>(window->sendingView()->rows().front().second)->click();
    ASSERT_TRUE(qtReaches([&] {
        answerShown();
        return !std::holds_alternative<stage::Sending>(session->stage());
    })) << peer->told();
    const auto* failed = std::get_if<stage::Failed>(&session->stage());
    ASSERT_NE(failed, nullptr) << toString(session->stage());
    EXPECT_NE(failed->message.find(ShareSession::ARRIVED), std::string::npos) << failed->message;
    const QImage shown = sheetShot(*window, QStringLiteral("failed-part"));
    EXPECT_GT(sheetColours(shown), 8u);

    auto* tryAgain = window->findChild<QPushButton*>(QStringLiteral("tryAgain"));
    ASSERT_NE(tryAgain, nullptr);
    tryAgain->click();
    ASSERT_TRUE(qtReaches([&] { return std::holds_alternative<stage::Choosing>(session->stage()); }));
    EXPECT_EQ(session->nextSend(), (shared::desktop::SendChoice{std::nullopt, {root / "Holiday.mkv"}}));
    static_cast<QAbstractButton*>(window->sendingView()->rows().front().second)->click();
    ASSERT_TRUE(qtReaches([&] {
        answerShown();
        return !std::holds_alternative<stage::Sending>(session->stage());
    })) << peer->told();
    sheetShot(*window, QStringLiteral("failed-again"));
    // The receiver's account: three transfers ended (the text, the film, the film again), one text.
    for (int transfer = 0; transfer < 3; ++transfer) ASSERT_TRUE(peer->waitFor("ended").has_value()) << peer->told();
    const std::string told = peer->told();
    const std::size_t text = told.find("\"event\":\"text\"");
    ASSERT_NE(text, std::string::npos) << told;
    EXPECT_EQ(text, told.rfind("\"event\":\"text\"")) << "the text went twice: " << told;

    ASSERT_NO_FATAL_FAILURE(close());
}

TEST_F(ShareSheetTest, ASendOfManyFilesShowsOneBarOverAllItsParts) {
    fs::create_directories(root / "photos");
    std::vector<SharedArgument> arguments;
    constexpr int COUNT = 1001;
    for (int i = 0; i < COUNT; ++i) {
        const std::string name = "photos/IMG_" + std::to_string(1000 + i) + ".jpg";
        test::shareSparseFile(root / name, 300'000);
        arguments.emplace_back(shared_argument::PathOrUri{name});
    }
    ASSERT_NO_FATAL_FAILURE(start(std::move(arguments)));
    static_cast<QAbstractButton*>(window->sendingView()->rows().front().second)->click();

    // Seen during a later part: the bar stands past the parts that arrived, not back at its start.
    auto* bar = window->findChild<QProgressBar*>(QString::fromLatin1(SendingView::PROGRESS_PART));
    ASSERT_NE(bar, nullptr);
    bool seenLater = false;
    ASSERT_TRUE(qtReaches(
        [&] {
            for (auto* yes : window->findChildren<QPushButton*>(QStringLiteral("yes"))) {
                if (yes->isVisible() && yes->isEnabled()) yes->click();
            }
            if (!seenLater && session->arrivedBytes() > 0 && bar->isVisible()) {
                seenLater = true;
                // The next refresh of the window, at the latest, shows the parts that arrived.
                QCoreApplication::processEvents();
                EXPECT_GE(bar->value(), (bar->maximum() * 40) / 100) << "the bar started over for the next part";
                sheetShot(*window, QStringLiteral("sending-parts"));
            }
            return !std::holds_alternative<stage::Sending>(session->stage());
        },
        120'000))
        << peer->told();
    EXPECT_TRUE(seenLater) << "no later part was seen running";
    ASSERT_EQ(session->stage(), ShareStage(stage::Sent{"tarnwick-peer"})) << toString(session->stage());
    sheetShot(*window, QStringLiteral("sent-parts"));
    EXPECT_EQ(session->arrivedBytes(), std::int64_t{COUNT} * 300'000);

    ASSERT_NO_FATAL_FAILURE(close());
}

}  // namespace
}  // namespace twn::share
