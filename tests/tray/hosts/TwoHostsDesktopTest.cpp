// The tray's questions, picker and notices on a real X screen, with the core on the first of two private
// hosts and real tarnwick-peer processes on the second, found by DNS-SD: the user answers an offer by
// clicking its button, the file arrives, the notification server draws the notices (a phone's one with
// its icon), and the picker lists a device that advertises itself. Each step leaves a screenshot for a
// person to look at.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QImage>
#include <QPainter>
#include <QPushButton>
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
#include "support/TempFolder.hpp"
#include "tray/DevicePickerView.hpp"
#include "tray/MenuBarPanel.hpp"
#include "tray/Notifications.hpp"
#include "tray/Notifier.hpp"
#include "tray/QuestionPresenter.hpp"
#include "tray/Reveal.hpp"
#include "ui/AppModel.hpp"
#include "ui/AppSetup.hpp"
#include "ui/PeerTestProcess.hpp"
#include "ui/Preferences.hpp"
#include "ui/SystemLog.hpp"
#include "ui/desktop/Screenshots.hpp"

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
        ASSERT_TRUE(preferences.setShowReceivedInFinder(false));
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
    ui::Preferences preferences{QString::fromStdString(root / "config/preferences.ini")};
    ui::CapturedLog log;
};

TEST_F(TwoHostsDesktopTest, AnOfferAnsweredOnScreenArrivesItsNoticesAreDrawnAndThePickerListsADevice) {
    Notifications notifications(QDBusConnection::sessionBus(), log);
    Reveal reveal(QDBusConnection::sessionBus(), log);
    Notifier notifier(notifications, reveal, preferences);
    ui::AppModel model(setup, &notifier);
    QuestionPresenter questions(model);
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

    // A device on the other host that advertises itself shows in the picker.
    const std::string receiverKey = root / "receiver.key";
    const auto receiver = peerId(receiverKey);
    ASSERT_TRUE(receiver.has_value());
    PeerTestProcess advertised(program,
                               {"receive", "--data", root / "receiver", "--into", root / "receiver-files", "--port",
                                "47123", "--host", "0.0.0.0", "--key-file", receiverKey, "--advertise"},
                               launcher);
    ASSERT_TRUE(advertised.waitFor("listening").has_value()) << advertised.told();
    auto* picker = new DevicePickerView(model);
    MenuBarPanel pickerPanel(MenuBarPanel::Mode::Picker, picker);
    pickerPanel.showAt(QPoint(640, 420));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pickerPanel));
    EXPECT_TRUE(model.isLooking()) << "a picker on screen looks for devices";
    ASSERT_TRUE(hostsReach([&] {
        for (const auto& device : model.nearby()) {
            if (device.id == *receiver) return true;
        }
        return false;
    })) << "the advertised device was not found";
    ASSERT_TRUE(hostsReach([&] { return !picker->findChildren<QPushButton*>(DevicePickerView::SEND_PART).isEmpty(); }));
    EXPECT_TRUE(takeScreenshot(QStringLiteral("tray-hosts-picker"), std::nullopt, &error)) << error.toStdString();
    pickerPanel.hide();
    EXPECT_FALSE(model.isLooking()) << "the hidden picker stops looking";

    bool closed = false;
    model.shutdown([&closed](shared::desktop::Outcome<void>) { closed = true; });
    ASSERT_TRUE(hostsReach([&] { return closed; })) << "the core did not close";
    for (const auto& line : log.lines()) ADD_FAILURE() << "logged: " << line;
}

}  // namespace
}  // namespace twn::tray::test
