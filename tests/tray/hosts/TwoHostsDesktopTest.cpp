// The tray's questions, picker and notices on a real X screen, with the core on the first of two private
// hosts and real tarnwick-peer processes on the second, found by DNS-SD: the user answers an offer by
// clicking its button, the file arrives, the notification server draws the notices (a phone's one with
// its icon); and from the tray icon's menu, clicked through the X server as a user does, the clipboard
// and a file go to a device that advertises itself, chosen in the picker the menu opens. Each step
// leaves a screenshot for a person to look at.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegion>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shared/desktop/Engine.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "support/TempFolder.hpp"
#include "tray/DevicePickerView.hpp"
#include "tray/MenuBarController.hpp"
#include "tray/MenuBarPanel.hpp"
#include "tray/Notifications.hpp"
#include "tray/Notifier.hpp"
#include "tray/QuestionPresenter.hpp"
#include "tray/Reveal.hpp"
#include "tray/TestChoices.hpp"
#include "ui/PeerTestProcess.hpp"
#include "ui/desktop/Screenshots.hpp"
#include "ui/launch/AppSetup.hpp"
#include "ui/launch/Preferences.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/AppModel.hpp"

namespace twn::tray::test {
namespace {

namespace fs = std::filesystem;
using core::protocol::DeviceId;
using twn::test::PeerTestProcess;
using twn::test::qtReaches;
using ui::test::containsColour;
using ui::test::screenShowsSoon;
using ui::test::takeScreenshot;

/// The name the model's device goes by on the network, for the sender to find it.
constexpr const char* kHostsDeskName = "Desk in the lab";
/// The background of the desktop's normal notices (tools/with-desktop.sh's dunstrc).
constexpr QRgb kHostsNoticeBackground = 0x285577;
/// The phone notification's icon: a disc of a colour nothing else on the screen has.
constexpr QRgb kHostsIconColour = 0xe8601c;
constexpr int kHostsIconSide = 96;

std::vector<std::string> otherHostLauncher() {
    std::vector<std::string> words;
    const char* prefix = std::getenv("TWN_OTHER_HOST");
    if (prefix == nullptr) return words;
    std::istringstream in(prefix);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

/// Discovery and a first connection across the hosts take a few seconds; under the sanitizers more.
bool hostsReach(const std::function<bool()>& done, int rounds = 4) {
    for (int round = 0; round < rounds; ++round) {
        if (qtReaches(done)) return true;
    }
    return false;
}

/// A PNG of a filled disc, as Base64: what a phone sends as a notification's icon.
std::string hostsIconBase64() {
    QImage icon(kHostsIconSide, kHostsIconSide, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(kHostsIconColour));
    painter.drawEllipse(icon.rect());
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.save(&buffer, "PNG");
    return png.toBase64().toStdString();
}

std::string hostsBytes(std::size_t size) {
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string hostsContentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Runs `program` while the Qt loop keeps answering (xdotool's clicks come to this process): whether it
/// ended well.
bool hostsRun(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return qtReaches([&] { return process.state() == QProcess::NotRunning; }) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool hostsXdotool(const QStringList& arguments) {
    return hostsRun(QStringLiteral("xdotool"), arguments);
}

/// Clicks `button` (1 left, 3 right) at `at`, screen coordinates, through the X server as a mouse does.
bool hostsClick(QPoint at, int button) {
    return hostsXdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QString::number(button)});
}

QPoint hostsCentre(const QWidget& widget) {
    return widget.mapToGlobal(widget.rect().center());
}

/// The tray's menu entry with `role`, on screen: where to click it.
std::optional<QPoint> hostsMenuEntry(const MenuBarController& tray, MenuRole role) {
    const QList<QAction*> actions = tray.menu()->actions();
    for (qsizetype i = 0; i < actions.size() && static_cast<std::size_t>(i) < tray.entries().size(); ++i) {
        if (tray.entries()[static_cast<std::size_t>(i)].role != role) continue;
        return tray.menu()->mapToGlobal(tray.menu()->actionGeometry(actions[i]).center());
    }
    return std::nullopt;
}

/// Whether the screen shows `window` as Qt drew it, inside its mask: neither covered by another window
/// nor left unpainted (black). The X server may still show an earlier frame, so it gets a few chances;
/// NAME.png is the last screenshot, of the whole screen.
bool hostsShownAsDrawn(QWidget& window, const QString& name, QString* error) {
    constexpr int attempts = 10;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QTest::qWait(200);
        const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const std::optional<QImage> screen = takeScreenshot(name, std::nullopt, error);
        if (!screen) return false;
        const QRect placed(window.mapToGlobal(QPoint(0, 0)), window.size());
        const QImage shown = screen->copy(placed).convertToFormat(QImage::Format_RGB32);
        const QRegion inside = window.mask().isEmpty() ? QRegion(window.rect()) : window.mask();
        int differ = 0;
        int black = 0;
        int counted = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (!inside.contains(QPoint(x, y))) continue;
                ++counted;
                if (shown.pixel(x, y) != drawn.pixel(x, y)) ++differ;
                if (qGray(shown.pixel(x, y)) < 16) ++black;
            }
        }
        if (differ == 0 && black < counted / 4) return true;
        *error =
            QStringLiteral("%1 of %2 pixels differ from the drawing, %3 are black").arg(differ).arg(counted).arg(black);
    }
    return false;
}

class TwoHostsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher = otherHostLauncher();
        if (launcher.empty()) GTEST_SKIP() << "runs through tests/e2e/two-hosts.sh (no TWN_OTHER_HOST)";
#ifdef TWN_PEER_PROGRAM
        program = TWN_PEER_PROGRAM;
#else
        GTEST_SKIP() << "the build did not say where tarnwick-peer is (TWN_PEER_PROGRAM)";
#endif
        setup.dataDirectory = root / "data";
        setup.role = ui::AppSetup::App{downloads, downloads + "/.tarnwick-partial"};
        setup.version = "1.0";
        setup.identity = ui::AppSetup::File{root / "data/identity.key"};
        setup.prepareFolders();
        fs::create_directories(root / "source");
        // Notices on, and no file manager started for a received file: the desktop has none.
        ASSERT_TRUE(preferences.setNotifyAboutTransfers(true));
        ASSERT_TRUE(preferences.setShowReceivedInFileManager(false));
    }

    /// Closes the model's core; nothing may have been logged on the way.
    void closeLeavingNoLog(ui::AppModel& model) {
        bool closed = false;
        model.shutdown([&closed](shared::desktop::Outcome<void>) { closed = true; });
        ASSERT_TRUE(hostsReach([&] { return closed; })) << "the core did not close";
        for (const auto& line : log.lines()) ADD_FAILURE() << "logged: " << line;
    }

    /// Starts the model's core and has it listen under the name the senders look for.
    static void startListeningAsTheDesk(ui::AppModel& model) {
        model.start();
        ASSERT_TRUE(hostsReach([&] { return !std::holds_alternative<ui::phase::Starting>(model.phase()); }));
        ASSERT_NE(model.engine(), nullptr) << "the core did not start";
        model.updateSettings([](const shared::settings::Settings& settings) {
            auto named = settings;
            named.deviceName = kHostsDeskName;
            return named;
        });
        ASSERT_TRUE(hostsReach([&] {
            return model.settings() && model.settings()->deviceName == kHostsDeskName && model.receiving() &&
                   std::holds_alternative<shared::receiving::On>(*model.receiving());
        })) << "the model does not listen under its new name";
    }

    /// The peer's device id, made from its key file.
    [[nodiscard]] std::optional<DeviceId> peerId(const std::string& keyFile) const {
        PeerTestProcess id(program, {"id", "--key-file", keyFile});
        const auto told = id.waitFor("id");
        if (!told) return std::nullopt;
        return DeviceId::parse(told->value("deviceId").toString().toStdString());
    }

    twn::test::TempFolder root;
    std::string downloads = root / "Downloads";
    std::string program;
    std::vector<std::string> launcher;
    ui::AppSetup setup;
    ui::Preferences preferences{QString::fromStdString(root / "config/tarnwick/preferences.ini")};
    ui::CapturedLog log;
};

TEST_F(TwoHostsDesktopTest, AnOfferAnsweredOnScreenArrivesAndItsNoticesAreDrawn) {
    Notifications notifications(QDBusConnection::sessionBus(), log);
    Reveal reveal(QDBusConnection::sessionBus(), log);
    const std::unique_ptr<DesktopChoices> choices = twn::test::testChoices(root.path());
    Notifier notifier(notifications, reveal, *choices);
    ui::AppModel model(setup, &notifier);
    QuestionPresenter questions(model);
    startListeningAsTheDesk(model);
    ASSERT_FALSE(HasFatalFailure());
    const DeviceId self = model.engine()->deviceId();

    // A file from a device on the other host, which finds this one by its name alone.
    const std::string senderKey = root / "sender.key";
    const auto sender = peerId(senderKey);
    ASSERT_TRUE(sender.has_value());
    const std::string bytes = hostsBytes(400'000);
    const fs::path source = root / "source/field-notes.pdf";
    std::ofstream(source, std::ios::binary) << bytes;
    PeerTestProcess send(program,
                         {"send", "--discover", kHostsDeskName, "--expect", self.hex(), "--key-file", senderKey,
                          "--data", root / "sender", source.string()},
                         launcher);
    ASSERT_TRUE(hostsReach([&] { return questions.panel() != nullptr || send.ended(); })) << send.told();
    QWidget* panel = questions.panel();
    ASSERT_NE(panel, nullptr) << "no question was shown: " << send.told();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    auto* accept = panel->findChild<QPushButton*>(QStringLiteral("yes"));
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->text(), QStringLiteral("Accept"));
    QString error;
    ASSERT_TRUE(takeScreenshot(QStringLiteral("tray-hosts-offer-question"), std::nullopt, &error))
        << error.toStdString();

    QTest::mouseClick(accept, Qt::LeftButton);
    const auto result = send.waitFor("result");
    ASSERT_TRUE(result.has_value()) << send.told();
    EXPECT_TRUE(result->value("completed").toBool()) << send.told();
    EXPECT_EQ(send.finish(), 0) << send.told();
    const fs::path arrived = fs::path(downloads) / "field-notes.pdf";
    ASSERT_TRUE(hostsReach([&] { return fs::exists(arrived); })) << "the file did not arrive";
    EXPECT_TRUE(hostsContentsOf(arrived) == bytes);
    EXPECT_TRUE(hostsReach([&] { return questions.panel() == nullptr; })) << "the answered question stays";

    // The sender, now known, is verified and may show its phone's notifications here.
    model.withTrust(*sender, shared::desktop::trust_action::MarkVerified{});
    model.withTrust(*sender, shared::desktop::trust_action::SetShowNotifications{true});
    ASSERT_TRUE(hostsReach([&] {
        for (const auto& device : model.trusted()) {
            if (device.id == *sender) return device.verified && device.showNotifications;
        }
        return false;
    }));
    const std::string notification =
        R"({"appName":"Messages","title":"Ada","text":"The train is late, see you at 7","icon":")" + hostsIconBase64() +
        R"(","postedAt":17})";
    PeerTestProcess mirror(program,
                           {"send", "--discover", kHostsDeskName, "--expect", self.hex(), "--key-file", senderKey,
                            "--data", root / "sender", "--notification", notification},
                           launcher);
    EXPECT_EQ(mirror.finish(), 0) << mirror.told();
    // dunst draws its notices at the top right of the 1280-wide screen.
    const QRect noticeArea(640, 0, 640, 400);
    EXPECT_TRUE(screenShowsSoon(
        QStringLiteral("tray-hosts-notices"),
        [&](const QImage& screen) {
            return containsColour(screen, noticeArea, kHostsNoticeBackground) &&
                   containsColour(screen, noticeArea, kHostsIconColour);
        },
        &error))
        << error.toStdString();

    closeLeavingNoLog(model);
}

TEST_F(TwoHostsDesktopTest, AnOfferThatArrivesWhileThePanelIsOpenIsDrawnAboveItAndTheFirstClickAnswersIt) {
    Notifications notifications(QDBusConnection::sessionBus(), log);
    Reveal reveal(QDBusConnection::sessionBus(), log);
    const std::unique_ptr<DesktopChoices> choices = twn::test::testChoices(root.path());
    Notifier notifier(notifications, reveal, *choices);
    ui::AppModel model(setup, &notifier);
    QuestionPresenter questions(model);
    MenuBarController tray(model, MenuBarController::Options{});
    startListeningAsTheDesk(model);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(hostsReach([&] { return tray.trayIcon() != nullptr && tray.trayIcon()->geometry().width() > 0; }))
        << "no docked tray icon, though the desktop has a tray host";
    // The icon is placed in the panel after it docks: its first geometry is still its own origin.
    QTest::qWait(500);

    // The transfers panel, opened by a left click on the icon as a user does, empty.
    ASSERT_TRUE(hostsClick(tray.trayIcon()->geometry().center(), 1));
    ASSERT_TRUE(hostsReach([&] { return tray.transfersPanel() != nullptr && tray.transfersPanel()->isVisible(); }))
        << "a left click on the icon opened no panel";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.transfersPanel()));

    // An offer from a device never seen, while the panel is open.
    const DeviceId self = model.engine()->deviceId();
    const std::string bytes = hostsBytes(200'000);
    const fs::path source = root / "source/minutes.odt";
    std::ofstream(source, std::ios::binary) << bytes;
    PeerTestProcess send(program,
                         {"send", "--discover", kHostsDeskName, "--expect", self.hex(), "--key-file",
                          root / "sender.key", "--data", root / "sender", source.string()},
                         launcher);
    ASSERT_TRUE(hostsReach([&] { return questions.panel() != nullptr || send.ended(); })) << send.told();
    QWidget* panel = questions.panel();
    ASSERT_NE(panel, nullptr) << "no question was shown: " << send.told();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The notices of earlier transfers are drawn above every window, where the question opens too.
    ASSERT_TRUE(hostsRun(QStringLiteral("dunstctl"), {QStringLiteral("close-all")}));
    QString error;
    EXPECT_TRUE(hostsShownAsDrawn(*panel, QStringLiteral("tray-hosts-offer-over-panel"), &error))
        << "the question is not on the screen as drawn: " << error.toStdString();

    // One click on "Accept", through the X server: the question is answered, not some panel closed.
    auto* accept = panel->findChild<QPushButton*>(QStringLiteral("yes"));
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(hostsClick(hostsCentre(*accept), 1));
    ASSERT_TRUE(hostsReach([&] { return questions.panel() == nullptr; }, 1)) << "the first click did not answer";
    const auto result = send.waitFor("result");
    ASSERT_TRUE(result.has_value()) << send.told();
    EXPECT_TRUE(result->value("completed").toBool()) << send.told();
    EXPECT_EQ(send.finish(), 0) << send.told();
    const fs::path arrived = fs::path(downloads) / "minutes.odt";
    ASSERT_TRUE(hostsReach([&] { return fs::exists(arrived); })) << "the file did not arrive";
    EXPECT_TRUE(hostsContentsOf(arrived) == bytes);

    closeLeavingNoLog(model);
}

TEST_F(TwoHostsDesktopTest, TheTraySendsTheClipboardAndAFileToADeviceItsPickerFinds) {
    Notifications notifications(QDBusConnection::sessionBus(), log);
    Reveal reveal(QDBusConnection::sessionBus(), log);
    const std::unique_ptr<DesktopChoices> choices = twn::test::testChoices(root.path());
    Notifier notifier(notifications, reveal, *choices);
    ui::AppModel model(setup, &notifier);
    QuestionPresenter questions(model);
    MenuBarController tray(model, MenuBarController::Options{});
    model.start();
    ASSERT_TRUE(hostsReach([&] { return !std::holds_alternative<ui::phase::Starting>(model.phase()); }));
    ASSERT_NE(model.engine(), nullptr) << "the core did not start";
    ASSERT_TRUE(hostsReach([&] { return tray.trayIcon() != nullptr; }))
        << "no tray icon, though the desktop has a tray host";
    ASSERT_TRUE(hostsReach([&] { return tray.trayIcon()->geometry().width() > 0; })) << "the icon never docked";
    // The icon is placed in the panel after it docks: its first geometry is still its own origin.
    QTest::qWait(500);
    const QPoint icon = tray.trayIcon()->geometry().center();

    // A device on the other host that advertises itself and takes what it is sent.
    const std::string receiverKey = root / "receiver.key";
    const auto receiver = peerId(receiverKey);
    ASSERT_TRUE(receiver.has_value());
    const fs::path received = root / "receiver-files";
    PeerTestProcess advertised(
        program,
        {"receive", "--data", root / "receiver", "--into", received.string(), "--port", "47123", "--host", "0.0.0.0",
         "--key-file", receiverKey, "--advertise", "--answer-prompts", "yes"},
        launcher);
    ASSERT_TRUE(advertised.waitFor("listening").has_value()) << advertised.told();
    const std::string receiverHex = shared::desktop::deviceIdHex(*receiver);

    QString error;
    const auto menuOpen = [&] { return tray.menu()->isVisible(); };
    // Chooses the menu entry `role` once the menu is open and laid out.
    const auto choose = [&](MenuRole role) {
        if (!hostsReach(menuOpen)) return false;
        QTest::qWait(200);
        const std::optional<QPoint> entry = hostsMenuEntry(tray, role);
        return entry && hostsClick(*entry, 1);
    };
    const auto pickerView = [&]() -> DevicePickerView* {
        MenuBarPanel* panel = tray.picker();
        return panel != nullptr && panel->isVisible() ? qobject_cast<DevicePickerView*>(panel->content()) : nullptr;
    };
    const auto listed = [&]() -> QWidget* {
        if (DevicePickerView* view = pickerView()) {
            for (const auto& [id, row] : view->rows()) {
                if (id == receiverHex) return row;
            }
        }
        return nullptr;
    };
    // Presses the device's "Send" in the picker and, for a device never sent to, answers the question
    // that follows with its "Send".
    const auto sendToListed = [&](const char* shot, bool newDevice) {
        if (!hostsReach([&] { return listed() != nullptr; })) return false;
        // The notice of the last send is drawn over the picker.
        if (!hostsRun(QStringLiteral("dunstctl"), {QStringLiteral("close-all")})) return false;
        QTest::qWait(200);
        EXPECT_TRUE(takeScreenshot(QString::fromLatin1(shot), std::nullopt, &error)) << error.toStdString();
        auto* send = listed()->findChild<QPushButton*>(QString::fromLatin1(DevicePickerView::SEND_PART));
        if (send == nullptr || !hostsClick(hostsCentre(*send), 1)) return false;
        if (!newDevice) return true;
        if (!hostsReach([&] { return questions.panel() != nullptr; })) return false;
        QWidget* panel = questions.panel();
        if (!QTest::qWaitForWindowExposed(panel)) return false;
        QTest::qWait(200);
        EXPECT_TRUE(takeScreenshot(QString::fromLatin1(shot) + QStringLiteral("-question"), std::nullopt, &error))
            << error.toStdString();
        auto* yes = panel->findChild<QPushButton*>(QStringLiteral("yes"));
        return yes != nullptr && hostsClick(hostsCentre(*yes), 1);
    };

    // The clipboard, from the menu's "Share Clipboard": the picker opens looking, then lists the device.
    const QString text = QStringLiteral("Meet at the north door at 7 — bring the R&D badge");
    QGuiApplication::clipboard()->setText(text);
    ASSERT_TRUE(hostsClick(icon, 3));
    ASSERT_TRUE(choose(MenuRole::ShareClipboard)) << "no \"Share Clipboard\" in the menu of a right click";
    ASSERT_TRUE(hostsReach([&] { return pickerView() != nullptr; })) << "the menu opened no picker";
    EXPECT_TRUE(model.isLooking()) << "a picker on screen looks for devices";
    ASSERT_TRUE(hostsReach([&] { return listed() != nullptr; })) << "the picker never listed the advertised device";

    // A right click on the icon while the picker is open opens the menu at once; its entry opens the
    // picker again.
    ASSERT_TRUE(hostsClick(icon, 3));
    ASSERT_TRUE(hostsReach(menuOpen)) << "the first right click on the icon while the picker was open";
    ASSERT_TRUE(choose(MenuRole::ShareClipboard));
    ASSERT_TRUE(sendToListed("tray-hosts-picker-clipboard", true)) << advertised.told();
    const auto arrived = advertised.waitFor("text");
    ASSERT_TRUE(arrived.has_value()) << "the clipboard did not arrive: " << advertised.told();
    EXPECT_EQ(arrived->value("text").toString(), text);
    EXPECT_TRUE(hostsReach([&] { return tray.picker() == nullptr; })) << "the picker stays after the send";

    // A file, from the menu's "Share File…": typed into the file dialog as a user does.
    const std::string bytes = hostsBytes(300'000);
    const fs::path source = root / "source/site plan.pdf";
    std::ofstream(source, std::ios::binary) << bytes;
    ASSERT_TRUE(hostsClick(icon, 3));
    ASSERT_TRUE(choose(MenuRole::ShareFiles)) << "no \"Share File\u2026\" in the menu of a right click";
    ASSERT_TRUE(hostsReach([&] { return tray.fileDialog() != nullptr && tray.fileDialog()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.fileDialog()));
    QTest::qWait(300);
    const QString window = QString::number(tray.fileDialog()->winId());
    ASSERT_TRUE(hostsXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(hostsXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                              QString::fromStdString(source.string())}));
    ASSERT_TRUE(hostsXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(hostsReach([&] { return pickerView() != nullptr; })) << "choosing the file opened no picker";
    ASSERT_TRUE(sendToListed("tray-hosts-picker-file", false)) << advertised.told();
    // The text's transfer ended before it, with nothing placed.
    std::optional<QJsonObject> ended;
    while ((ended = advertised.waitFor("ended")) && ended->value("items").toArray().isEmpty()) {
    }
    ASSERT_TRUE(ended.has_value()) << advertised.told();
    EXPECT_TRUE(ended->value("completed").toBool()) << advertised.told();
    ASSERT_TRUE(hostsReach([&] { return fs::exists(received / "site plan.pdf"); })) << advertised.told();
    EXPECT_TRUE(hostsContentsOf(received / "site plan.pdf") == bytes);
    EXPECT_EQ(questions.panel(), nullptr) << "asked again about a device sent to before";

    closeLeavingNoLog(model);
}

}  // namespace
}  // namespace twn::tray::test
