/*
 * Drives the tray's desktop notices and folder reveals against fake D-Bus services and checks what
 * those services receive. NotifFakeDesktop runs a fake notification server and a fake file manager
 * on their own thread and bus connection, and both write into one NotifRecord that the tests read
 * from the Qt thread under its mutex. The NotificationsTest fixture starts the fakes and waits
 * until they own their names. It then builds Notifications, Reveal, the choices and a Notifier
 * over the process's session bus, and destroys them in reverse order. Tests call Notifier or
 * Notifications, then post a sentinel notice as a barrier before comparing the recorded calls and
 * reveals.
 */
#include "tray/Notifications.hpp"
#include "tray/Notifier.hpp"
#include "tray/Reveal.hpp"
#include "tray/TestChoices.hpp"

#include "core/protocol/ProtocolLimits.hpp"
#include "shared/desktop/QuietPlatform.hpp"
#include "support/TempFolder.hpp"
#include "tray/DevicePickerView.hpp"
#include "tray/FakeNearby.hpp"
#include "tray/MenuBarController.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/TestAppSetup.hpp"
#include "ui/launch/Preferences.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

namespace fs = std::filesystem;
using core::admission::InboundOutcome;
using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using shared::app::EndedTransfer;
namespace send_result = core::sender::send_result;

// Runs QtTestApplication::ensure during static initialisation, before any test body, so the Qt
// objects below have an application to live in; the bool exists only to give that call a place to
// run.
[[maybe_unused]] const bool notificationsTestApplication = (test::QtTestApplication::ensure(), true);

/// The pixels a fake server was given in "image-data".
struct NotifImage {
    // Fields follow the order of the (iiibiiay) structure that Notify reads into them: width,
    // height, rowstride, alpha flag, bits per sample, channels, then the pixel bytes.
    int width = 0, height = 0, rowstride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0, channels = 0;
    QByteArray data;
};

/// One Notify the fake server answered.
struct NotifCall {
    // The fake server numbers calls from 1 in the order it answered them, so a test can send
    // signals back that name one particular notice.
    uint id = 0;
    QString appName{}, summary{}, body{};
    QStringList actions{};
    QString desktopEntry{}, soundName{};
    // Empty when the hints carried no image-data; set, possibly with zero sizes, when they did.
    std::optional<NotifImage> image{};
};

/// What the fakes saw, read by the test on the Qt thread while the fakes' thread writes it.
class NotifRecord {
public:
    // Every member takes the same mutex, because the fakes' thread appends while the test thread
    // reads and clears.
    void addCall(NotifCall call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    void addShown(QStringList uris) {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(uris));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        shown_.clear();
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the fakes go on
    // appending.
    [[nodiscard]] std::vector<NotifCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] std::vector<QStringList> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    // Calls in the order Notify answered them; shown_ holds one entry per ShowItems request with
    // the URIs it was given.
    std::vector<NotifCall> calls_;
    std::vector<QStringList> shown_;
};

// Exported with ExportAllSlots, so each public slot becomes a bus method of the interface named in
// Q_CLASSINFO.
class NotifFakeServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotifFakeServer(NotifRecord& record, QStringList capabilities)
        : record_(record), capabilities_(std::move(capabilities)) {}

public Q_SLOTS:
    // Returns the list given at construction; a test that leaves out body-markup makes the code
    // under test treat bodies as plain text.
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*appIcon*/, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
        // Pre-increment makes the first id 1 and each later id one larger; replacesId is ignored,
        // so every Notify is recorded as a new call.
        NotifCall call{.id = ++lastId_, .appName = appName, .summary = summary, .body = body, .actions = actions};
        call.desktopEntry = hints.value(QStringLiteral("desktop-entry")).toString();
        call.soundName = hints.value(QStringLiteral("sound-name")).toString();
        if (hints.contains(QStringLiteral("image-data"))) {
            const auto argument = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
            NotifImage image;
            // Pixels are read only when the signature matches; otherwise a zero-sized NotifImage
            // is still recorded, so a test expecting pixels fails on the size check rather than on
            // a missing image.
            if (argument.currentSignature() == QLatin1String("(iiibiiay)")) {
                argument.beginStructure();
                argument >> image.width >> image.height >> image.rowstride >> image.hasAlpha >> image.bitsPerSample >>
                    image.channels >> image.data;
                argument.endStructure();
            }
            call.image = image;
        }
        // Recorded before the id is returned, so by the time the caller has its reply the call is
        // already visible to the test.
        record_.addCall(call);
        return call.id;
    }
    // Accepted and ignored: closing a notice leaves nothing in the record.
    void CloseNotification(uint /*id*/) {}

private:
    NotifRecord& record_;
    QStringList capabilities_;
    uint lastId_ = 0;
};

// Records the URIs of each ShowItems request and drops the startup id.
class NotifFakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit NotifFakeFileManager(NotifRecord& record) : record_(record) {}

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { record_.addShown(uris); }

private:
    NotifRecord& record_;
};

/// The fakes on a connection and thread of their own, registered before the code under test makes
/// its first call: a blocking call answered on the caller's own connection would deadlock.
class NotifFakeDesktop final : public QThread {
public:
    // The name under which run opens its own connection and under which emitSignal and
    // disconnectFromBus find it again.
    static constexpr const char* CONNECTION = "twn-notices-fakes";

    NotifFakeDesktop(NotifRecord& record, bool notifications, QStringList capabilities, bool fileManager)
        : record_(record),
          notifications_(notifications),
          capabilities_(std::move(capabilities)),
          fileManager_(fileManager) {}
    // quit ends exec if run reached it, and wait joins the thread, so the connection is torn down
    // before the fixture's record can go away.
    ~NotifFakeDesktop() override {
        quit();
        wait();
    }

    /// False when the fakes could not take their names.
    bool begin() {
        // Blocks until run sets the promise; a promise's future can be taken only once, so begin
        // must be called at most once per object.
        start();
        return ready_.get_future().get();
    }

    /// A signal of the notification server, as if the user acted on notice `id`.
    void emitSignal(const char* name, const QVariantList& arguments) const {
        // Uses the server's own path and interface and goes out over the fakes' connection, the
        // one that owns the server name, just as a real server's signal would.
        QDBusMessage signal =
            QDBusMessage::createSignal(Notifications::OBJECT_PATH, Notifications::INTERFACE, QString::fromLatin1(name));
        signal.setArguments(arguments);
        QDBusConnection(QString::fromLatin1(CONNECTION)).send(signal);
    }

protected:
    void run() override {
        bool ok = true;
        {
            // Opened on this thread, so calls to the exported objects are served by this thread's
            // loop while the code under test blocks on the Qt thread.
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(CONNECTION));
            // Both objects live on this stack frame inside the same block as the connection, so
            // they outlive every call the loop delivers.
            NotifFakeServer server(record_, capabilities_);
            NotifFakeFileManager fileManager(record_);
            ok = bus.isConnected();
            // Each service is registered only when its flag asks for it, which lets tests run with
            // no server or no file manager; a failed connection or registration leaves ok false
            // and stops the rest.
            if (ok && notifications_) {
                ok = bus.registerObject(Notifications::OBJECT_PATH, &server, QDBusConnection::ExportAllSlots) &&
                     bus.registerService(Notifications::SERVICE);
            }
            if (ok && fileManager_) {
                ok = bus.registerObject(Reveal::OBJECT_PATH, &fileManager, QDBusConnection::ExportAllSlots) &&
                     bus.registerService(Reveal::SERVICE);
            }
            // Unblocks begin with the result; the loop runs only when everything registered,
            // otherwise the thread ends at once.
            ready_.set_value(ok);
            if (ok) exec();
            // Unregistered before the block ends, so the connection never points at objects that
            // are about to be destroyed.
            bus.unregisterObject(Notifications::OBJECT_PATH);
            bus.unregisterObject(Reveal::OBJECT_PATH);
        }
        // Done outside the block, once the last local handle to the named connection is gone.
        QDBusConnection::disconnectFromBus(QString::fromLatin1(CONNECTION));
    }

private:
    NotifRecord& record_;
    bool notifications_;
    QStringList capabilities_;
    bool fileManager_;
    std::promise<bool> ready_;
};

struct NotifSetup {
    // The defaults give a server with bodies and actions but no markup, a file manager, notices on
    // and no reveal of received files.
    bool notificationServer = true;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    bool fileManager = true;
    bool notify = true;
    bool showReceived = false;
    // The decoder Notifier uses for phone icons; a test can swap in a slow one.
    Notifier::DecodeIcon decodeIcon = &Notifier::iconImage;
    /// What opens a folder where no file manager answers.
    QString opener = QString::fromLatin1(Reveal::OPENER);
};

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("TWN_PRIVATE_SESSION_BUS")) {
            GTEST_SKIP() << "runs only on the private bus of tests/tray/with-session-bus.sh";
        }
    }

    /// The fakes, then the objects under test over this process's session bus.
    void make(const NotifSetup& setup) {
        // The fakes come first, and begin waits for their names, so nothing under test calls the
        // bus before the services exist.
        fakes_ = std::make_unique<NotifFakeDesktop>(record_, setup.notificationServer, setup.capabilities,
                                                    setup.fileManager);
        ASSERT_TRUE(fakes_->begin()) << "the fakes could not take their names";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // Preferences are written into the temporary folder before the choices are built from that
        // same folder, so the Notifier sees these two settings.
        ui::Preferences preferences(QString::fromStdString(folder_ / "config/tarnwick/preferences.ini"));
        ASSERT_TRUE(preferences.setNotifyAboutTransfers(setup.notify));
        ASSERT_TRUE(preferences.setShowReceivedInFileManager(setup.showReceived));
        choices_ = test::testChoices(folder_.path());
        notifications_ = std::make_unique<Notifications>(QDBusConnection::sessionBus(), log_);
        reveal_ = std::make_unique<Reveal>(QDBusConnection::sessionBus(), log_, setup.opener);
        // Routes a notice's open action to Reveal, which is how clicks on notices reach the fake
        // file manager.
        notifications_->setOnOpen([this](const QString& path) { reveal_->show({path}); });
        // Notifier holds references to the three objects built before it, which is why it is built
        // last and destroyed first.
        notifier_ = std::make_unique<Notifier>(*notifications_, *reveal_, *choices_, setup.decodeIcon);
    }

    // Reverse order of make; resetting an empty pointer does nothing, so tests call this between
    // cases and gtest calls it again at the end.
    void TearDown() override {
        notifier_.reset();
        notifications_.reset();
        reveal_.reset();
        fakes_.reset();
    }

    /// Every notice the code under test posted before this call, in order: a notice posted last
    /// arrives after all of them (and after every reveal, on the same connection).
    std::vector<NotifCall> noticesSoFar() { return noticesSince(record_.calls().size()); }
    /// The notices the server saw after its first `before`, once all posted until now have arrived.
    std::vector<NotifCall> noticesSince(std::size_t before) {
        // The sentinel is posted after every earlier notice on the same connection, so once it is
        // the newest recorded call, all earlier ones have been recorded too.
        notifications_->post(Notice{.title = "sentinel"});
        test::runQtUntil([&] {
            const std::vector<NotifCall> calls = record_.calls();
            // Both checks are needed: the size test keeps a sentinel left over from an earlier
            // barrier, still last in the record, from ending the wait.
            return calls.size() > before && calls.back().summary == QStringLiteral("sentinel");
        });
        std::vector<NotifCall> calls = record_.calls();
        // Example: with before at 3 and two notices posted, the record holds 3 old calls, the 2
        // new ones and the sentinel; popping the sentinel and erasing the first 3 leaves the 2.
        calls.pop_back();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        return calls;
    }

    test::TempFolder folder_;
    NotifRecord record_;
    ui::CapturedLog log_;
    std::unique_ptr<NotifFakeDesktop> fakes_;
    std::unique_ptr<Notifications> notifications_;
    std::unique_ptr<Reveal> reveal_;
    std::unique_ptr<DesktopChoices> choices_;
    std::unique_ptr<Notifier> notifier_;
};

core::protocol::message::NotificationPayload notifPayload(std::string appName, std::optional<std::string> title,
                                                          std::optional<std::string> text,
                                                          std::optional<std::string> icon) {
    core::protocol::message::NotificationPayload payload;
    payload.appName = std::move(appName);
    payload.title = std::move(title);
    payload.text = std::move(text);
    payload.icon = std::move(icon);
    return payload;
}

DeviceId notifSender() {
    // A fixed digest, so every call names the same device.
    const std::array<std::uint8_t, 32> digest{9};
    return DeviceId::fromDigest(digest);
}

// Each name becomes a File item, and all offers share one transfer id of 32 'd' characters.
Offer notifFiles(std::vector<std::string> names) {
    std::vector<OfferItem> items;
    for (std::string& name : names)
        items.push_back(OfferItem{ItemKind::File, 10, std::move(name), std::nullopt, std::nullopt});
    return Offer{TransferId(std::string(32, 'd')), std::move(items)};
}

// Saves the picture in the given format and then base64-encodes it, the form phone notification
// icons arrive in.
std::string notifBase64(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toBase64().toStdString();
}

// Every pixel is opaque with red 200, green 30 and blue 40, the values the icon test reads back
// from the first pixel's bytes.
QImage notifPicture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgba(200, 30, 40, 255));
    return image;
}

TEST_F(NotificationsTest, EachEventGetsItsNoticeAndRevealByPreferences) {
    const std::string dir = "/tmp/received";
    const std::vector<std::string> three{dir + "/a.txt", dir + "/b.png", dir + "/c.pdf"};
    // Both cancel texts come from the UI's own wording functions, so the expected bodies follow
    // whatever those produce.
    const EndedTransfer cancelledBySender =
        EndedTransfer::receivedFrom(notifSender(), "Pixel", notifFiles({"a.txt"}), InboundOutcome::Cancelled{true});
    const std::string cancelledText = *ui::inboundOutcomeText(*cancelledBySender.received());
    const core::sender::SendResult peerCancel = send_result::Cancelled{true};
    const std::string peerCancelText = *ui::sendResultText(peerCancel);

    // Each row gives the two preferences, the event, the expected notices as summary and body
    // pairs, and the expected ShowItems calls.
    struct Case {
        const char* name;
        bool notify;
        bool showReceived;
        std::function<void(Notifier&)> event;
        std::vector<std::pair<QString, QString>> notices;  // summary, body
        std::vector<QStringList> shown;
    };
    // The separator joins app name and device in phone notices, and file list and reason in failed
    // sends.
    const QString sep = QString::fromUtf8(ui::STATUS_SEPARATOR);
    const std::vector<Case> cases = {
        {"text, notices on",
         true,
         false,
         [](Notifier& n) { n.receivedText("hello", "Pixel"); },
         {{"Text from Pixel", "Copied to the clipboard"}},
         {}},
        {"text, notices off", false, false, [](Notifier& n) { n.receivedText("hello", "Pixel"); }, {}, {}},
        {"phone notification, notices off",
         false,
         false,
         [](Notifier& n) {
             // A phone's own notification is still shown with transfer notices off; its title and
             // text are joined by a newline.
             n.receivedNotification(notifPayload("Maps", "Turn left", "In 200 m", std::nullopt), "Pixel");
         },
         {{"Maps" + sep + "Pixel", "Turn left\nIn 200 m"}},
         {}},
        {"phone notification without title or text",
         true,
         false,
         [](Notifier& n) {
             // With neither title nor text the body is empty, but the notice is still posted.
             n.receivedNotification(notifPayload("Maps", std::nullopt, std::nullopt, std::nullopt), "Pixel");
         },
         {{"Maps" + sep + "Pixel", ""}},
         {}},
        {"one file, notices on, no reveal",
         true,
         false,
         [&](Notifier& n) {
             // A single received file is named in the body, and no reveal follows because
             // showReceived is off.
             n.transferEnded(EndedTransfer::receivedFrom(notifSender(), "Pixel", notifFiles({"a.txt"}),
                                                         InboundOutcome::Completed{}),
                             {three[0]});
         },
         {{"Received from Pixel", "a.txt"}},
         {}},
        {"three files, notices off, reveal on",
         false,
         true,
         [&](Notifier& n) {
             // Reveal without notices: one ShowItems call carrying every stored file as a file
             // URI, in order.
             n.transferEnded(
                 EndedTransfer::receivedFrom(notifSender(), "Pixel", notifFiles({"a.txt", "b.png", "c.pdf"}),
                                             InboundOutcome::Completed{}),
                 three);
         },
         {},
         {{"file:///tmp/received/a.txt", "file:///tmp/received/b.png", "file:///tmp/received/c.pdf"}}},
        {"three files, both on",
         true,
         true,
         [&](Notifier& n) {
             // An empty device name is shown as Unknown device, and several files are summed up by
             // their count.
             n.transferEnded(EndedTransfer::receivedFrom(notifSender(), "", notifFiles({"a.txt", "b.png", "c.pdf"}),
                                                         InboundOutcome::Completed{}),
                             three);
         },
         {{"Received from Unknown device", "3 files"}},
         {{"file:///tmp/received/a.txt", "file:///tmp/received/b.png", "file:///tmp/received/c.pdf"}}},
        {"completed without stored files",
         true,
         true,
         [&](Notifier& n) {
             // A completed transfer with no stored files gives neither notice nor reveal, even
             // with both preferences on.
             n.transferEnded(EndedTransfer::receivedFrom(notifSender(), "Pixel", notifFiles({"a.txt"}),
                                                         InboundOutcome::Completed{}),
                             {});
         },
         {},
         {}},
        {"incoming cancelled by the sender, with a stored file",
         true,
         true,
         [&](Notifier& n) { n.transferEnded(cancelledBySender, {three[0]}); },
         {{"Not received from Pixel", QString::fromStdString(cancelledText)}},
         {}},
        {"incoming cancelled here: the user's own doing, nothing to tell",
         true,
         true,
         [&](Notifier& n) {
             // The case name calls Cancelled{false} a cancel from this side, and the row expects
             // no notice and no reveal for it.
             n.transferEnded(EndedTransfer::receivedFrom(notifSender(), "Pixel", notifFiles({"a.txt"}),
                                                         InboundOutcome::Cancelled{false}),
                             {});
         },
         {},
         {}},
        {"send cancelled here",
         true,
         false,
         [](Notifier& n) {
             n.transferEnded(EndedTransfer::sentTo("Laptop", notifFiles({"a.txt"}), send_result::Cancelled{false}), {});
         },
         {},
         {}},
        {"send cancelled by the receiver",
         true,
         false,
         [](Notifier& n) {
             // The body joins the single file's name and the receiver's reason with the separator.
             n.transferEnded(EndedTransfer::sentTo("Laptop", notifFiles({"a.txt"}), send_result::Cancelled{true}), {});
         },
         {{"Not sent to Laptop", "a.txt" + sep + QString::fromStdString(peerCancelText)}},
         {}},
        {"send completed",
         true,
         false,
         [](Notifier& n) {
             // Two sent files are summed up as a count rather than listed.
             n.transferEnded(EndedTransfer::sentTo("Laptop", notifFiles({"a.txt", "b.png"}), send_result::Completed{}),
                             {});
         },
         {{"Sent to Laptop", "2 files"}},
         {}},
        {"send completed, notices off",
         false,
         false,
         [](Notifier& n) {
             n.transferEnded(EndedTransfer::sentTo("Laptop", notifFiles({"a.txt"}), send_result::Completed{}), {});
         },
         {},
         {}},
        {"send failed to start",
         true,
         false,
         [](Notifier& n) { n.sendFailed("No such device", "Laptop"); },
         {{"Not sent to Laptop", "No such device"}},
         {}},
        {"send failed to start, notices off",
         false,
         false,
         [](Notifier& n) { n.sendFailed("No such device", "Laptop"); },
         {{"Not sent to Laptop", "No such device"}},
         {}},
    };
    // Each case tears down, clears the record and rebuilds, so preferences and notices from one
    // case cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        record_.clear();
        make({.notify = c.notify, .showReceived = c.showReceived});
        c.event(*notifier_);
        // The barrier makes an empty result mean nothing was posted, not merely that nothing has
        // arrived yet.
        const std::vector<NotifCall> calls = noticesSoFar();
        ASSERT_EQ(calls.size(), c.notices.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].summary, c.notices[i].first);
            EXPECT_EQ(calls[i].body, c.notices[i].second);
            // Every notice carries the same app name, desktop entry and sound, whichever event
            // posted it.
            EXPECT_EQ(calls[i].appName, QStringLiteral("Tarnwick"));
            EXPECT_EQ(calls[i].desktopEntry, QStringLiteral("tarnwick"));
            EXPECT_EQ(calls[i].soundName, QStringLiteral("message-new-instant"));
        }
        // Reveals are compared after the barrier, which follows them on the same connection.
        EXPECT_EQ(record_.shown(), c.shown);
        // With both fakes answering, no case may write a log line.
        EXPECT_TRUE(log_.lines().empty());
    }
}

// The picker that asked closes as the user picks: when the send cannot start, the notice is all that
// answers, so the choice of notices about transfers does not silence it.
TEST_F(NotificationsTest, ASendTheUserAskedForThatCannotStartIsSaidWithNoticesOff) {
    // Notices are off, so the notice checked below has to come through the send-failure path that
    // ignores that preference.
    make({.notify = false});
    ui::AppModel::Options options;
    // A quiet platform and a schedule that drops its callbacks keep discovery and timers from
    // adding anything while the test waits for its one notice.
    options.buildPlatform = shared::desktop::quietPlatform(std::make_shared<shared::desktop::QuietDnsSd>());
    options.log = &log_;
    options.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
    ui::AppModel model(test::appSetupIn(folder_ / "app"), notifier_.get(), options);
    model.start();
    test::runQtUntil([&] { return std::holds_alternative<ui::phase::Ready>(model.phase()); });
    ASSERT_TRUE(std::holds_alternative<ui::phase::Ready>(model.phase()));

    // One nearby device named Desk, the only row the picker is expected to list.
    test::FakeNearby nearby;
    nearby.devices = {shared::app::NearbyDevice{
        notifSender(), "linux", shared::trust::DevicePresentation{.name = "Desk", .shortFingerprint = "0900"}}};
    // The program's wiring of the menu to the model, over a list of devices the test gives.
    MenuBarController controller(
        MenuBarController::Source{
            .state =
                [] {
                    MenuState state;
                    state.phase = MenuPhase::Ready;
                    return state;
                },
            .devices = nearby.source(),
            .transfers = {[] { return std::vector<shared::app::ActiveTransfer>{}; },
                          [] { return std::vector<shared::app::WaitingTransfer>{}; },
                          [](const std::string&) { return std::optional<shared::app::ActiveTransfer>{}; },
                          [](const std::string&) { return std::optional<shared::app::WaitingTransfer>{}; }},
            .sendFiles = [&model](std::vector<std::string> files,
                                  const shared::app::NearbyDevice& device) { model.send(std::nullopt, files, device); },
            .sendText = [&model](const std::string& text,
                                 const shared::app::NearbyDevice& device) { model.sendText(text, device); },
            .toggleReceiving = {},
        },
        {.makeSettings = {}, .fileManagerIntegrated = {}, .integrateFileManager = {}, .trayAvailable = [] {
             return false;
         }});

    struct Case {
        const char* action;
        std::function<void()> ask;
        QString body;
    };
    const Case cases[] = {
        {"Share File\u2026 with a file that cannot be read",
         [&] {
             // Opening the dialog and emitting filesSelected stands in for the user choosing a
             // file that does not exist in the temporary folder.
             controller.shareFiles();
             ASSERT_NE(controller.fileDialog(), nullptr);
             Q_EMIT controller.fileDialog()->filesSelected({QString::fromStdString(folder_ / "gone.txt")});
         },
         QStringLiteral("gone.txt cannot be read")},
        {"Share Clipboard with a text too long to send",
         [&] {
             // One character over the protocol's text limit.
             QGuiApplication::clipboard()->setText(
                 QString(static_cast<qsizetype>(core::protocol::ProtocolLimits::MAX_TEXT_SIZE) + 1, QLatin1Char('x')));
             controller.shareClipboard();
         },
         QString::fromLatin1(ui::TEXT_TOO_LONG)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Cleared per case, so each case counts only its own notice.
        record_.clear();
        c.ask();
        ASSERT_NE(controller.picker(), nullptr);
        auto* picker = qobject_cast<DevicePickerView*>(controller.picker()->content());
        ASSERT_NE(picker, nullptr);
        ASSERT_EQ(picker->rows().size(), 1U);
        // Presses Send on the picker's only row, naming Desk as the target.
        picker->rows()
            .front()
            .second->findChild<QPushButton*>(QString::fromLatin1(DevicePickerView::SEND_PART))
            ->click();
        // The core opens the files first: the notice comes once it has answered.
        test::runQtUntil([&] { return !record_.calls().empty(); });
        // A further pause after the first notice lets a second one arrive, if any is posted,
        // before the count is checked.
        test::runQtFor(100);
        const std::vector<NotifCall> calls = record_.calls();
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].summary, QStringLiteral("Not sent to Desk"));
        EXPECT_EQ(calls[0].body, c.body);
    }
    // The long text is taken off the clipboard, and the model, which holds the notifier pointer,
    // is shut down while the notifier still exists.
    QGuiApplication::clipboard()->clear();
    model.shutdown();
}

TEST_F(NotificationsTest, ReceivedTextReachesTheClipboardWhateverTheNotices) {
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        TearDown();
        make({.notify = notify});
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // A non-ASCII character checks that the text reaches the clipboard with its characters
        // intact.
        notifier_->receivedText("from the phone \u00e9", "Pixel");
        // Checked right after the call without turning the loop, so the copy must happen inside
        // receivedText.
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("from the phone \u00e9"));
    }
}

TEST_F(NotificationsTest, AClickRevealsTheFirstFileOfItsNoticeUntilTheNoticeCloses) {
    make({});
    const std::vector<std::string> three{"/tmp/in/first.txt", "/tmp/in/second.txt", "/tmp/in/third.txt"};
    notifier_->transferEnded(
        EndedTransfer::receivedFrom(notifSender(), "Pixel", notifFiles({"a", "b", "c"}), InboundOutcome::Completed{}),
        three);
    // A failed send names no file, so its notice is expected to carry no actions.
    notifier_->sendFailed("gone", "Laptop");
    const std::vector<NotifCall> calls = noticesSoFar();
    ASSERT_EQ(calls.size(), 2U);
    // Actions come as key and label pairs: the default action and show-in-folder, both labelled
    // Show in Folder.
    EXPECT_EQ(calls[0].actions, (QStringList{"default", "Show in Folder", "show-in-folder", "Show in Folder"}));
    EXPECT_TRUE(calls[1].actions.isEmpty());

    struct Click {
        const char* name;
        uint id;
        const char* action;
        std::vector<QStringList> shown;
    };
    const QStringList first{QStringLiteral("file:///tmp/in/first.txt")};
    // Expected reveals add up: each row lists every ShowItems call so far, so a row that reveals
    // nothing repeats the previous list.
    const Click clicks[] = {
        {"a click on the notice", calls[0].id, "default", {first}},
        {"its Show in Folder", calls[0].id, "show-in-folder", {first, first}},
        {"another action", calls[0].id, "other", {first, first}},
        {"a notice without a file", calls[1].id, "default", {first, first}},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.name);
        // Arguments are the notice id and the action key, as the server's ActionInvoked signal
        // carries them.
        fakes_->emitSignal("ActionInvoked", {click.id, QString::fromLatin1(click.action)});
        // A round trip before the wait and another after it, so any further reveal the signal
        // causes has also arrived before the comparison.
        noticesSoFar();
        test::runQtUntil([&] { return record_.shown().size() >= click.shown.size(); });
        noticesSoFar();
        EXPECT_EQ(record_.shown(), click.shown);
    }
    // Once the server reports the notice closed, its file is forgotten: the later click reveals
    // nothing, and the two round trips give any reveal time to show.
    fakes_->emitSignal("NotificationClosed", {calls[0].id, 2U});
    noticesSoFar();
    fakes_->emitSignal("ActionInvoked", {calls[0].id, QStringLiteral("default")});
    noticesSoFar();
    noticesSoFar();
    EXPECT_EQ(record_.shown().size(), 2U);
}

TEST_F(NotificationsTest, WhatIsKeptForLaterIsBoundedWhateverTheServerLeavesUnsaid) {
    make({});
    // Posted before the server could say whether it reads markup: only the newest are kept.
    Notifications early(QDBusConnection::sessionBus(), log_);
    const std::size_t posted = Notifications::MAX_HELD + 4;
    for (std::size_t i = 0; i < posted; ++i) early.post(Notice{.title = "early " + std::to_string(i)});
    // With MAX_HELD + 4 posted, only the newest MAX_HELD are kept, so early 0 to early 3 are
    // dropped and the first to reach the server is early 4.
    EXPECT_EQ(early.heldCount(), Notifications::MAX_HELD);
    test::runQtUntil([&] { return early.heldCount() == 0 && record_.calls().size() == Notifications::MAX_HELD; });
    EXPECT_EQ(record_.calls().front().summary, QStringLiteral("early 4"));
    record_.clear();

    // Shown notices that name a file, never closed by the server: the oldest are forgotten.
    const auto shown = static_cast<std::size_t>(Notifications::MAX_SHOWN_PATHS) + 3;
    for (std::size_t i = 0; i < shown; ++i) {
        notifications_->post(Notice{.title = "file", .path = "/tmp/in/" + std::to_string(i)});
    }
    // Counted from the clear: a notice posted here is on the bus at once, and may have arrived.
    const std::vector<NotifCall> calls = noticesSince(0);
    ASSERT_EQ(calls.size(), shown);
    // Once the last answer is in, every older one was counted, whatever order they came back in.
    test::runQtUntil([&] { return notifications_->remembersPathOf(calls.back().id); });
    EXPECT_EQ(notifications_->shownPathCount(), Notifications::MAX_SHOWN_PATHS);
    // With MAX_SHOWN_PATHS + 3 posted, the oldest ids are dropped, so the first notice's path is
    // gone.
    EXPECT_FALSE(notifications_->remembersPathOf(calls.front().id));
    // One click on the forgotten first notice and one on the remembered last: only the last
    // reveals, its path ending in shown - 1.
    fakes_->emitSignal("ActionInvoked", {calls.front().id, QStringLiteral("default")});
    fakes_->emitSignal("ActionInvoked", {calls.back().id, QStringLiteral("default")});
    noticesSoFar();
    test::runQtUntil([&] { return !record_.shown().empty(); });
    noticesSoFar();
    EXPECT_EQ(record_.shown(),
              std::vector<QStringList>{{QStringLiteral("file:///tmp/in/") + QString::number(shown - 1)}});
}

TEST_F(NotificationsTest, PhoneIconsWithinTheLimitsArriveAsPixels) {
    make({});
    // The small picture is within every limit; the larger one has to be scaled down.
    const std::string small = notifBase64(notifPicture(40, 20));
    const std::string scaled = notifBase64(notifPicture(300, 150));
    struct Case {
        const char* name;
        std::optional<std::string> icon;
        std::optional<QSize> size;
    };
    // A PNG reader ignores bytes after the image's end: zero bytes pad the text to a length.
    auto toLength = [](const std::string& base64, std::size_t length) {
        QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64));
        bytes.resize(static_cast<qsizetype>((length + 3) / 4 * 3), '\0');
        return bytes.toBase64().toStdString();
    };
    const std::string at = toLength(small, Notifier::MAX_ICON_TEXT_LENGTH);
    // Holds only when the limit is a multiple of four and the small PNG's bytes fit under it,
    // since resize would otherwise cut the image.
    ASSERT_EQ(at.size(), Notifier::MAX_ICON_TEXT_LENGTH);
    // One character more rounds up to the next block of four characters, past the limit.
    const std::string over = toLength(small, Notifier::MAX_ICON_TEXT_LENGTH + 1);
    ASSERT_GT(over.size(), Notifier::MAX_ICON_TEXT_LENGTH);
    // Cases with a size expect pixels of that size; 300 by 150 scales so its longer side is 256,
    // keeping the ratio at 256 by 128; every other case expects no image, whether the text is
    // malformed, too long, not an image or too large to decode.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"small", small, QSize(40, 20)},
        {"scaled to 256", scaled, QSize(256, 128)},
        {"exactly at the length limit", at, QSize(40, 20)},
        {"past the length limit", over, std::nullopt},
        {"a line break", small.substr(0, 8) + "\n" + small.substr(8), std::nullopt},
        {"outside the alphabet", "_" + small.substr(1), std::nullopt},
        {"unpadded", small.substr(0, small.size() - 1), std::nullopt},
        {"empty", std::string(), std::nullopt},
        {"not an image", QByteArray("just some words, no picture").toBase64().toStdString(), std::nullopt},
        {"larger than the decoder may take", notifBase64(notifPicture(Notifier::MAX_ICON_SOURCE_SIDE + 1, 8)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = record_.calls().size();
        // The notice is posted in every case with body hi; only its image hint varies.
        notifier_->receivedNotification(notifPayload("Chat", std::nullopt, "hi", c.icon), "Pixel");
        // Waits for a new call, then reads the newest, which is this case's notice.
        test::runQtUntil([&] { return record_.calls().size() > before; });
        const NotifCall call = record_.calls().back();
        EXPECT_EQ(call.body, QStringLiteral("hi"));
        if (!c.size) {
            EXPECT_FALSE(call.image.has_value());
            continue;
        }
        ASSERT_TRUE(call.image.has_value());
        const NotifImage& image = *call.image;
        EXPECT_EQ(QSize(image.width, image.height), *c.size);
        EXPECT_EQ(image.channels, 4);
        EXPECT_EQ(image.bitsPerSample, 8);
        EXPECT_TRUE(image.hasAlpha);
        // A rowstride above width times four allows padded rows, and the data must then hold
        // exactly rowstride times height bytes.
        EXPECT_GE(image.rowstride, image.width * 4);
        ASSERT_EQ(image.data.size(), image.rowstride * image.height);
        // Byte order R, G, B, A, whatever the machine's word order.
        EXPECT_EQ(static_cast<unsigned char>(image.data[0]), 200);
        EXPECT_EQ(static_cast<unsigned char>(image.data[1]), 30);
        EXPECT_EQ(static_cast<unsigned char>(image.data[2]), 40);
        EXPECT_EQ(static_cast<unsigned char>(image.data[3]), 255);
    }
}

TEST_F(NotificationsTest, ASlowIconIsDecodedWhileTheQtThreadTurnsAndItsNoticeKeepsItsTurn) {
    NotifSetup setup;
    setup.decodeIcon = [](const std::optional<std::string>& icon) {
        // Each decode takes at least one second, long enough for the loop check below to tell
        // whether the Qt thread was held.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return Notifier::iconImage(icon);
    };
    make(setup);
    // Watches the Qt loop from here until the wait below ends.
    const test::QtLoopTurns turns;
    notifier_->receivedNotification(notifPayload("Chat", std::nullopt, "hi", notifBase64(notifPicture(40, 20))),
                                    "Pixel");
    // Posted after the icon notice and needs no decoding, so it would arrive first if order were
    // not kept.
    notifier_->sendFailed("No such device", "Laptop");
    test::runQtUntil([&] { return record_.calls().size() >= 2; });
    // The loop kept turning during the slow decode, so decoding did not hold the Qt thread.
    EXPECT_TRUE(turns.keptTurning());
    const std::vector<NotifCall> calls = record_.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].body, QStringLiteral("hi"));
    ASSERT_TRUE(calls[0].image.has_value());
    EXPECT_EQ(QSize(calls[0].image->width, calls[0].image->height), QSize(40, 20));
    // The failed send still comes second, after the icon notice it was posted behind.
    EXPECT_EQ(calls[1].summary, QStringLiteral("Not sent to Laptop"));
}

TEST_F(NotificationsTest, PeerTextIsEscapedOnlyForAServerThatReadsMarkup) {
    // Carries every character that markup escaping rewrites: angle brackets, ampersand and double
    // quotes.
    const std::string peer = "<b>Tom</b> & \"Jerry\"";
    struct Case {
        const char* name;
        QStringList capabilities;
        QString body;
    };
    const Case cases[] = {
        {"plain server", {QStringLiteral("body")}, QString::fromStdString(peer)},
        {"markup server",
         {QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("&lt;b&gt;Tom&lt;/b&gt; &amp; &quot;Jerry&quot;")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        record_.clear();
        make({.capabilities = c.capabilities});
        // Both the reason and the device name carry markup characters; only the body is expected
        // to change between servers.
        notifier_->sendFailed(peer, "<i>Laptop</i>");
        const std::vector<NotifCall> calls = noticesSoFar();
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].body, c.body);
        // The summary is plain text for every server.
        EXPECT_EQ(calls[0].summary, QStringLiteral("Not sent to <i>Laptop</i>"));
    }
}

TEST_F(NotificationsTest, LongOrControlLadenTextIsCutToPlainLines) {
    struct Case {
        const char* name;
        std::string title;
        std::string body;
        QString summary;
        QString shownBody;
    };
    // Cut bodies end in one ellipsis after MAX_BODY_LENGTH - 1 characters, MAX_BODY_LENGTH
    // characters in all.
    const QString cutBody = QString(Notifications::MAX_BODY_LENGTH - 1, u'x') + QChar(u'\u2026');
    // In the first row the summary turns the tab and newline into spaces and drops 0x01, while the
    // body keeps its newline and ends in a single space from its two trailing control characters.
    const Case cases[] = {
        {"control characters",
         "a\tb\x01"
         "c\nd",
         "one\ntwo\x07\r", "a bc d", "one\ntwo "},
        {"100 KB of text", std::string(100'000, 'y'), std::string(100'000, 'x'),
         QString(Notifications::MAX_SUMMARY_LENGTH - 1, u'y') + QChar(u'\u2026'), cutBody},
        {"a cut through a surrogate pair", "",
         std::string(Notifications::MAX_BODY_LENGTH - 2, 'x') + "\U0001F600\U0001F600", "",
         QString(Notifications::MAX_BODY_LENGTH - 2, u'x') + QChar(u'\u2026')},
    };
    // In the last row the body has MAX_BODY_LENGTH - 2 x's and two emoji of two UTF-16 units each;
    // a cut after MAX_BODY_LENGTH - 1 units would split the first emoji, so the whole pair goes
    // and the ellipsis follows the x's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Notice notice{.title = c.title, .body = c.body};
        // Both are static and are checked without any server.
        EXPECT_EQ(Notifications::summaryText(notice), c.summary);
        EXPECT_EQ(Notifications::bodyText(notice, false), c.shownBody);
    }
}

TEST_F(NotificationsTest, AMissingServerCostsTheNoticeAndOneLogLineOnly) {
    // The file manager is missing too: the received file's folder goes to the desktop's opener, here
    // a script that notes what it was given and ends as told. One that finds no program fails, which
    // is logged and told, since a click that does nothing says nothing; so does a program that is set
    // up and fails, told as failing, since setting one up would not help.
    using Trouble = Reveal::Trouble;
    struct Case {
        const char* name;
        int openerStatus;
        std::optional<Trouble> cannotShow;
        const char* body;
    };
    // Each exit status is paired with the trouble the row expects Reveal to report, and with the
    // notice body that trouble gives.
    const Case cases[] = {
        {"a program shows the folder", 0, std::nullopt, ""},
        {"no program shows folders", 3, Trouble::NoProgram,
         "No program to show folders is set up on this computer. The file is in /tmp/got."},
        {"the program set up fails", 4, Trouble::ProgramFailed,
         "The program set up to show folders on this computer failed. The file is in /tmp/got."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path opened = folder_ / "opened";
        const fs::path opener = folder_ / "opener.sh";
        // The previous case's file is removed, so its existence means this case's opener ran.
        fs::remove(opened);
        // The script writes its first argument into opened and exits with the case's status.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\nexit " << c.openerStatus
                              << "\n";
        // Made executable, so Reveal can run the script.
        fs::permissions(opener, fs::perms::owner_all);
        // Counted before make, so everything the missing services cause is measured from here.
        const std::size_t before = log_.lines().size();
        // No server and no file manager, so the notice fails and the received folder goes to the
        // opener script.
        make({.notificationServer = false,
              .fileManager = false,
              .showReceived = true,
              .opener = QString::fromStdString(opener.string())});
        std::vector<std::pair<QString, Trouble>> told;
        reveal_->setOnCannotShow(
            [&told](const QString& folder, Trouble trouble) { told.emplace_back(folder, trouble); });
        // The clipboard copy still happens at once, and the missing server costs exactly one log
        // line.
        notifier_->receivedText("still copied", "Pixel");
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("still copied"));
        test::runQtUntil([&] { return log_.lines().size() > before; });
        EXPECT_EQ(log_.lines().size(), before + 1);

        notifier_->transferEnded(
            EndedTransfer::receivedFrom(notifSender(), "Pixel", notifFiles({"a.txt"}), InboundOutcome::Completed{}),
            {"/tmp/got/a.txt"});
        // The transfer's notice costs its line too; an opener that fails, one more.
        const std::size_t lines = before + (c.cannotShow ? 3 : 2);
        test::runQtUntil([&] { return fs::exists(opened) && log_.lines().size() >= lines; });
        // A further pause lets any extra line arrive before the exact count is checked.
        test::runQtFor(200);
        std::ifstream in(opened);
        const std::string argument((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The opener is handed the folder's URI, not the file's.
        EXPECT_EQ(argument, "file:///tmp/got");
        EXPECT_EQ(log_.lines().size(), lines);
        ASSERT_EQ(told.size(), c.cannotShow ? 1u : 0u);
        if (c.cannotShow) {
            EXPECT_EQ(told.front(), std::make_pair(QStringLiteral("/tmp/got"), *c.cannotShow));
            // The told folder and trouble alone build the notice body that names the folder.
            EXPECT_EQ(Reveal::cannotShowNotice(told.front().first, told.front().second).body, c.body);
        }
        // Torn down here because the next case builds everything again with its own opener.
        TearDown();
    }
}

}  // namespace
}  // namespace twn::tray

#include "NotificationsTest.moc"
