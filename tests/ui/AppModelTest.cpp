/*
 * Runs the app model over a quiet platform whose DNS-SD daemon never answers, recording everything
 * the model tells its owner in a RecordingEvents. The platform build also keeps weak handles to
 * the core's delivery and send confirmer and its executor in a shared CoreServices, so tests can
 * call in as the core would. Delayed calls the model plans are collected in `scheduled` instead of
 * running, and tests run them by hand. Every model in a test uses the same data folder, so a model
 * must be gone before another one can start there.
 */
#include "ui/model/AppModel.hpp"

#include "core/async/Signal.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "shared/desktop/DesktopCore.hpp"
#include "shared/desktop/QuietPlatform.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/storage/StoredJson.hpp"
#include "support/TempFolder.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

using namespace std::chrono_literals;
using shared::desktop::QuietDnsSd;
using shared::desktop::quietPlatform;
using test::runQtUntil;

// Makes sure a Qt application exists during static initialisation, before any test runs; the comma
// expression yields true so the call can initialise a variable.
[[maybe_unused]] const bool appModelTestApplication = (test::QtTestApplication::ensure(), true);

/// What the model told its owner.
class RecordingEvents final : public AppEvents {
public:
    // Text and sender are joined into one string, so a test compares the whole record with one
    // vector of strings.
    void receivedText(const std::string& text, const std::string& deviceName) override {
        texts.push_back(text + " from " + deviceName);
    }
    // Only the sender's name is kept; the payload itself is dropped.
    void receivedNotification(const core::protocol::message::NotificationPayload&,
                              const std::string& deviceName) override {
        notifications.push_back(deviceName);
    }
    // Each end is kept with the paths the model placed for it, in the order the ends were told.
    void transferEnded(const shared::app::EndedTransfer& ended, const std::vector<std::string>& paths) override {
        endedTransfers.emplace_back(ended, paths);
    }
    // Stored as "message / device name", the form the tests expect, such as "b.txt cannot be read
    // / Desk".
    void sendFailed(const std::string& message, const std::string& deviceName) override {
        failures.push_back(message + " / " + deviceName);
    }

    std::vector<std::string> texts;
    std::vector<std::string> notifications;
    std::vector<std::pair<shared::app::EndedTransfer, std::vector<std::string>>> endedTransfers;
    std::vector<std::string> failures;
};

// The digest's first byte is `fill` and the other 31 are zero-initialised, so different fills give
// different ids; for example, 9 gives {9, 0, ..., 0}.
core::protocol::DeviceId someDevice(std::uint8_t fill) {
    const std::array<std::uint8_t, 32> digest{fill};
    return core::protocol::DeviceId::fromDigest(digest);
}

// Its name "Desk" is the device name that ends every failure string the tests check.
shared::app::NearbyDevice nearbyDevice() {
    return shared::app::NearbyDevice{someDevice(9), "linux",
                                     shared::trust::DevicePresentation{.name = "Desk", .shortFingerprint = "0900"}};
}

/// Runs the core's side of a call (a service the core awaits) on the given executor.
template <class T>
std::future<T> onCoreSide(const asio::any_io_executor& executor, asio::awaitable<T> call) {
    // The future holds the awaitable's result, or the exception it ended with, for instance when
    // it is cancelled; tests poll it with wait_for(0s) so the Qt loop keeps running meanwhile.
    return asio::co_spawn(executor, std::move(call), asio::use_future);
}

/// What the core made for the model's start, as the platform's build saw it: held weakly, so
/// that the core alone keeps them.
struct CoreServices {
    // Guards the three fields below, which the platform build writes and the test body reads.
    std::mutex mutex;
    // Weak, so this record never extends the delivery's life past the core's.
    std::weak_ptr<shared::transfer::Delivery> delivery;
    // Weak as well; the deletion test checks that it has expired once the model is gone.
    std::weak_ptr<shared::app::SendConfirmer> confirmer;
    // The executor that calls meant to run on the core's side are spawned or posted on.
    asio::any_io_executor core;
};

// Builds models over a temporary root and shares one event record, one log and one schedule list
// across everything a test does.
class AppModelTest : public ::testing::Test {
protected:
    // The sender role writes to root/records; the application role downloads into root/Downloads
    // with its partial folder inside it. Both keep the identity key at data/identity.key.
    AppSetup setup(bool sender = false) const {
        AppSetup made;
        made.dataDirectory = root / "data";
        if (sender) {
            made.role = AppSetup::Sender{root / "records"};
        } else {
            made.role = AppSetup::App{root / "Downloads", root / "Downloads/.tarnwick-partial"};
        }
        made.version = "1.0";
        made.identity = AppSetup::File{root / "data/identity.key"};
        return made;
    }
    AppModel::Options options() {
        AppModel::Options made;
        // The shared CoreServices and the quiet platform are captured by value, so the build works
        // on whichever call the model makes and after this function returns.
        made.buildPlatform = [services = services, quiet = quietPlatform(dnsSd)](
                                 const shared::desktop::PlatformRequest& request) -> shared::app::PlatformServices {
            {
                std::lock_guard lock(services->mutex);
                services->delivery = request.delivery;
                services->confirmer = request.confirmer;
                // Recorded before the quiet platform is built, so the handles are there as soon as
                // the start has asked for a platform.
                services->core = request.core;
            }
            return quiet(request);
        };
        made.log = &log;
        // Nothing planned ever runs by itself: a test finds the delay and the function here and
        // calls it when it chooses.
        made.schedule = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            scheduled.emplace_back(delay, std::move(fn));
        };
        // No missing system service is ever reported, so such services never affect the phase in
        // these tests.
        made.checkServices = [] { return MissingService::None; };
        return made;
    }
    // Returns once the phase has left Starting, whether that ends in Ready, NoIdentity or
    // StartFailed; callers check which.
    std::unique_ptr<AppModel> startedModel(bool sender = false) {
        auto model = std::make_unique<AppModel>(setup(sender), &events, options());
        model->start();
        runQtUntil([&] { return !std::holds_alternative<phase::Starting>(model->phase()); });
        return model;
    }

    twn::test::TempFolder root;
    std::shared_ptr<QuietDnsSd> dnsSd = std::make_shared<QuietDnsSd>();
    CapturedLog log;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    RecordingEvents events;
    std::shared_ptr<CoreServices> services = std::make_shared<CoreServices>();
    // Runs a core-side call after the model's own core is gone, on a thread the test starts.
    asio::io_context coreSide;
};

/// A missing identity, or something at its place that is no key, stays so until the user starts as a
/// new device; what was there is then kept beside it, and every later start reads the new key.
TEST_F(AppModelTest, AMissingIdentityIsReplacedOnlyWhenTheUserStartsAsANewDevice) {
    using Trouble = shared::identity::SecretTrouble;
    // One case for each way the key can be unreadable: removed, or replaced by bytes that are no
    // key.
    struct Case {
        const char* name;
        Trouble trouble;
        /// What the key file holds instead of the key; none: it is gone.
        std::optional<std::string> instead;
    };
    const Case cases[] = {
        {"the key file is gone", Trouble::Missing, std::nullopt},
        {"the key file holds no key", Trouble::NotAKey, "not a key"},
    };
    const std::filesystem::path keyFile = root / "data/identity.key";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no data folder, so its first model makes a fresh identity.
        std::filesystem::remove_all(root / "data");
        std::optional<core::protocol::DeviceId> first;
        {
            auto model = startedModel();
            ASSERT_NE(model->engine(), nullptr) << (log.lines().empty() ? std::string() : log.lines().back());
            first = model->engine()->deviceId();
        }
        std::filesystem::remove(keyFile);
        // Only the NotAKey case writes text where the key was; the Missing case leaves nothing
        // there.
        if (c.instead) std::ofstream(keyFile) << *c.instead;

        auto model = startedModel();
        // True only when the phase is NoIdentity with the case's kind of trouble and a place
        // holding this key file.
        auto unavailable = [&] {
            const auto* none = std::get_if<phase::NoIdentity>(&model->phase());
            return none != nullptr && none->kind == c.trouble &&
                   none->place == shared::identity::SecretPlace{false, keyFile};
        };
        EXPECT_TRUE(unavailable());
        model->retryStart();
        runQtUntil([&] { return !std::holds_alternative<phase::Starting>(model->phase()); });
        EXPECT_TRUE(unavailable()) << "trying again makes nothing";
        // Trying again leaves the key file as it was: present only when something was written in
        // its place.
        EXPECT_EQ(std::filesystem::exists(keyFile), c.instead.has_value());

        model->startAsNewDevice();
        runQtUntil([&] { return !std::holds_alternative<phase::Starting>(model->phase()); });
        ASSERT_NE(model->engine(), nullptr) << (log.lines().empty() ? std::string() : log.lines().back());
        const core::protocol::DeviceId made = model->engine()->deviceId();
        EXPECT_NE(made, *first);
        // The new key is written as a file of 32 bytes, and it gives a new device id.
        EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);
        // Collects what was moved aside under names starting identity.key.kept-aside.; after
        // Missing there is none, after NotAKey one file holding "not a key".
        std::vector<std::string> keptAside;
        for (const auto& entry : std::filesystem::directory_iterator(root / "data")) {
            if (!entry.path().filename().string().starts_with("identity.key.kept-aside.")) continue;
            std::ifstream in(entry.path());
            keptAside.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_EQ(keptAside, c.instead ? std::vector<std::string>{*c.instead} : std::vector<std::string>{});
        // A second call while the core runs makes no new identity: the engine is still there.
        model->startAsNewDevice();
        EXPECT_NE(model->engine(), nullptr) << "asked only while the identity cannot be read";
        // Releases the data folder, so the later model can start and read the key just written.
        model.reset();

        auto later = startedModel();
        ASSERT_NE(later->engine(), nullptr) << (log.lines().empty() ? std::string() : log.lines().back());
        EXPECT_EQ(later->engine()->deviceId(), made);
    }
}

TEST_F(AppModelTest, NoIdentityAndAFailedStartAreToldApartAndOnlyTheFailedStartIsTriedAgainByItself) {
    // A folder where the key file should be cannot be read as a key.
    ::mkdir((root / "data").c_str(), 0700);
    ::mkdir((root / "data/identity.key").c_str(), 0700);
    // The settings an earlier run stored.
    ::mkdir((root / "data/documents").c_str(), 0700);
    shared::settings::SettingsRepository::Stored stored;
    stored.deviceName = "Attic";
    stored.receiving = false;
    // Writes the settings in their stored document form, as an earlier run would have, so the
    // model can show them without a core.
    const auto bytes = shared::storage::encodeDocument(shared::settings::SettingsRepository::serializer(), stored);
    std::ofstream(root / "data/documents/settings.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto noIdentity = startedModel();
    const auto* none = std::get_if<phase::NoIdentity>(&noIdentity->phase());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->place, (shared::identity::SecretPlace{false, root / "data/identity.key"}));
    EXPECT_NE(none->reason.find("identity.key"), std::string::npos) << none->reason;
    // NoIdentity waits for the user: unlike a failed start, no retry is planned.
    EXPECT_TRUE(scheduled.empty()) << "no identity is not tried again by itself";

    AppModel::Options failing = options();
    auto attempts = std::make_shared<int>(0);
    // Fails only the first build: the shared counter makes the planned retry reach the real
    // platform.
    failing.buildPlatform = [attempts, inner = failing.buildPlatform](
                                const shared::desktop::PlatformRequest& request) -> shared::app::PlatformServices {
        if (++*attempts == 1) throw std::runtime_error("no platform");
        return inner(request);
    };
    auto failed = std::make_unique<AppModel>(setup(), &events, std::move(failing));
    failed->start();
    runQtUntil([&] { return !std::holds_alternative<phase::Starting>(failed->phase()); });
    const auto* startFailed = std::get_if<phase::StartFailed>(&failed->phase());
    ASSERT_NE(startFailed, nullptr);
    EXPECT_EQ(startFailed->reason, "no platform");
    // The failed start plans exactly one retry, after START_RETRY milliseconds.
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled.front().first, std::chrono::milliseconds(AppModel::START_RETRY));

    // Neither model has a core, yet both show the stored name "Attic" with receiving off and
    // report no receiving state.
    for (const AppModel* model : {noIdentity.get(), failed.get()}) {
        EXPECT_TRUE(model->transfers().empty());
        EXPECT_TRUE(model->trusted().empty());
        // Shown as stored until the core runs, and nothing the core would publish.
        runQtUntil([&] { return model->settings().has_value(); });
        EXPECT_EQ(model->settings()->deviceName, std::optional<std::string>("Attic"));
        EXPECT_FALSE(model->settings()->receiving);
        EXPECT_FALSE(model->receiving().has_value());
    }
    // The actions that need the core do nothing, and cancelling sends ends at once; a send says so.
    bool cancelled = false;
    // With no core there is no send to stop, so the cancel reports success straight away.
    failed->cancelSending([&cancelled](shared::desktop::Outcome<void> outcome) { cancelled = outcome.succeeded(); });
    EXPECT_TRUE(cancelled);
    failed->send(std::string("hello"), {}, nearbyDevice());
    // The failure joins NOT_STARTED and NOT_RUNNING, then the device name.
    EXPECT_EQ(events.failures, std::vector<std::string>{std::string(ui::NOT_STARTED) + ui::NOT_RUNNING + " / Desk"});
    EXPECT_TRUE(failed->transfers().empty());

    // The planned attempt starts it; the user's Try Again does the same for no identity.
    ::rmdir((root / "data/identity.key").c_str());
    // Taken out and the list cleared first: the retry may plan again, and pushing onto the vector
    // while the stored function is running from it could move it.
    auto retry = std::move(scheduled.front().second);
    scheduled.clear();
    retry();
    runQtUntil([&] { return !std::holds_alternative<phase::Starting>(failed->phase()); });
    ASSERT_TRUE(std::holds_alternative<phase::Ready>(failed->phase()))
        << (log.lines().empty() ? std::string() : log.lines().back());
    // The first build threw and the retry's build succeeded.
    EXPECT_EQ(*attempts, 2);
    // One process receives per data folder: the other model's start needs this one gone.
    failed.reset();
    noIdentity->retryStart();
    runQtUntil([&] { return !std::holds_alternative<phase::Starting>(noIdentity->phase()); });
    EXPECT_TRUE(std::holds_alternative<phase::Ready>(noIdentity->phase()))
        << (log.lines().empty() ? std::string() : log.lines().back());
}

// Runs once in the application role and once in the sender role with the same data folder,
// checking the order of signals at start.
TEST_F(AppModelTest, ReadyComesBeforeTheFirstValuesAndTheSenderRoleWatchesNoWaitingTransfers) {
    for (const bool sender : {false, true}) {
        SCOPED_TRACE(sender ? "sender" : "application");
        std::vector<std::string> order;
        AppModel model(setup(sender), &events, options());
        QObject::connect(&model, &AppModel::phaseChanged, [&] { order.push_back("phase"); });
        QObject::connect(&model, &AppModel::transfersChanged, [&] { order.push_back("transfers"); });
        QObject::connect(&model, &AppModel::waitingChanged, [&] { order.push_back("waiting"); });
        model.start();
        runQtUntil([&] {
            return model.settings().has_value() && model.receiving().has_value() &&
                   std::count(order.begin(), order.end(), "transfers") > 0;
        });
        ASSERT_FALSE(order.empty());
        // The phase change is told before any value such as the transfers.
        EXPECT_EQ(order.front(), "phase");
        ASSERT_NE(model.engine(), nullptr);
        // Leaves time for any late waiting signal: the application role tells waiting transfers
        // once, the sender role never.
        test::runQtFor(100);
        EXPECT_EQ(std::count(order.begin(), order.end(), "waiting"), sender ? 0 : 1);

        // Settings change through a function from the current settings to the next; the result
        // shows in settings() once the core has applied it.
        model.updateSettings([](const shared::settings::Settings& current) {
            auto next = current;
            next.deviceName = "Renamed";
            return next;
        });
        runQtUntil([&] { return model.settings()->deviceName == std::optional<std::string>("Renamed"); });
        // Shutting down twice without a callback must do no harm.
        model.shutdown();
        model.shutdown();
    }
}

TEST_F(AppModelTest, AModelDeletedWhileValuesArriveDropsThemAndKeepsNothingAlive) {
    auto model = startedModel();
    // The core's door to the model for texts, held past the model's end; the question service only
    // weakly, to see that nothing keeps it once the model and its core are gone.
    const std::shared_ptr<shared::transfer::Delivery> deliveries = services->delivery.lock();
    const std::weak_ptr<shared::app::SendConfirmer> confirmer = services->confirmer;
    ASSERT_NE(deliveries, nullptr);
    // Twenty updates leave values on their way back to the Qt thread when the model is deleted.
    for (int i = 0; i < 20; ++i) {
        model->updateSettings([i](const shared::settings::Settings& current) {
            auto next = current;
            next.deviceName = "Name " + std::to_string(i);
            return next;
        });
    }
    model->startLooking();
    // Its answer (the file cannot be read) comes from the disk's thread, after the model is gone.
    model->send(std::nullopt, {root / "missing.txt"}, nearbyDevice());
    model.reset();
    // What the core posted before it closed runs now, and finds no model.
    test::runQtFor(200);

    // Runs coreSide on its own thread for up to 30 seconds; the work guard keeps it running until
    // stop() ends it below.
    std::thread core([this] {
        auto guard = asio::make_work_guard(coreSide);
        coreSide.run_for(30s);
    });
    // A text delivered through the held delivery after the model is gone must reach no event.
    std::future<void> late = onCoreSide(coreSide.get_executor(), deliveries->text(someDevice(5), "late"));
    runQtUntil([&] { return late.wait_for(0s) == std::future_status::ready; });
    test::runQtFor(100);
    coreSide.stop();
    core.join();

    // The events outlive the model: whatever reached a gone model would show here.
    EXPECT_TRUE(events.failures.empty());
    EXPECT_TRUE(events.texts.empty());
    // Nothing keeps the question service alive once the model and its core are gone.
    EXPECT_TRUE(confirmer.expired());
}

TEST_F(AppModelTest, ASendWhoseFileCannotBeReadSendsNothingAndNamesTheFile) {
    auto model = startedModel();
    std::ofstream(root / "a.txt") << "first";
    std::ofstream(root / "c.txt") << "third";
    // b.txt does not exist, so the whole send fails and names only that file; not even a.txt goes.
    model->send(std::string("note"), {root / "a.txt", root / "b.txt", root / "c.txt"}, nearbyDevice());
    runQtUntil([&] { return !events.failures.empty(); });
    EXPECT_EQ(events.failures, std::vector<std::string>{"b.txt cannot be read / Desk"});
    test::runQtFor(200);
    EXPECT_TRUE(model->transfers().empty()) << "nothing was sent, not even the first file";

    struct TextCase {
        std::string text;
        const char* expected;
    };
    // One byte over the protocol's text limit.
    const std::string tooLong(static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_TEXT_SIZE) + 1, 'x');
    // An empty text gives NO_TEXT and an over-long one TEXT_TOO_LONG, each told as a failure for
    // Desk.
    for (const TextCase& c : {TextCase{"", NO_TEXT}, TextCase{tooLong, TEXT_TOO_LONG}}) {
        events.failures.clear();
        model->send(c.text, {}, nearbyDevice());
        runQtUntil([&] { return !events.failures.empty(); });
        EXPECT_EQ(events.failures, std::vector<std::string>{std::string(c.expected) + " / Desk"});
    }
    events.failures.clear();
    // sendText checks the length too.
    model->sendText(tooLong, nearbyDevice());
    runQtUntil([&] { return !events.failures.empty(); });
    EXPECT_EQ(events.failures, std::vector<std::string>{std::string(TEXT_TOO_LONG) + " / Desk"});

    // More files than one offer carries: only the first part goes now, and the model says more follow.
    std::vector<AppModel::Listed> told;
    // 2 × MAX_ITEMS_PER_OFFER + 1 copies of a.txt split into three parts: two full ones and one of
    // a single file.
    const std::vector<std::string> many(
        static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER) * 2 + 1, root / "a.txt");
    // The listing callback is told first with one part started and more still to come.
    model->send(std::nullopt, many, nearbyDevice(), [&](AppModel::Listed listed) { told.push_back(listed); });
    runQtUntil([&] { return !told.empty(); });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().parts.size(), 1u);
    EXPECT_TRUE(told.front().more);
    runQtUntil([&] { return !model->transfers().empty(); });
    test::runQtFor(100);
    ASSERT_EQ(model->transfers().size(), 1u);
    // The first part holds exactly MAX_ITEMS_PER_OFFER items.
    EXPECT_EQ(model->transfers().front().offer().items.size(),
              static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER));
    // Cancelling every send drops the parts that wait: the last word says no more come.
    model->cancelSending({});
    runQtUntil([&] { return told.size() == 2 && model->transfers().empty(); });
    EXPECT_TRUE(told.back().parts.empty());
    EXPECT_FALSE(told.back().more);
    test::runQtFor(200);
    EXPECT_TRUE(model->transfers().empty()) << "no later part starts after the cancel";

    // A receiver takes a text only alone: a text with files is two sends, the text first.
    model->send(std::string("note"), {root / "a.txt", root / "c.txt"}, nearbyDevice());
    runQtUntil([&] { return model->transfers().size() == 2; });
    EXPECT_EQ(model->transfers().at(0).offer().items.size(), 1u);
    EXPECT_EQ(model->transfers().at(0).offer().items.at(0).kind, core::protocol::message::ItemKind::Text);
    EXPECT_EQ(model->transfers().at(1).offer().items.size(), 2u);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// A send nobody follows part by part (the tray's) is told when it cannot start, or when its later
// parts are dropped, as no window waits for it.
TEST_F(AppModelTest, ASendBeforeTheStartOrWhoseLaterPartsAreDroppedIsTold) {
    // Before start(), with no core, both kinds of send fail at once: the failures are checked
    // without running the Qt loop.
    const std::string notRunning = std::string(ui::NOT_STARTED) + ui::NOT_RUNNING;
    {
        AppModel starting(setup(), &events, options());
        std::vector<AppModel::Listed> told;
        starting.send(std::nullopt, {root / "a.txt"}, nearbyDevice(),
                      [&](AppModel::Listed listed) { told.push_back(std::move(listed)); });
        starting.sendText("note", nearbyDevice());
        EXPECT_EQ(events.failures, (std::vector<std::string>{notRunning + " / Desk", notRunning + " / Desk"}));
        ASSERT_EQ(told.size(), 1u);
        // The listing callback is told once, carrying the same message and no more to come.
        EXPECT_EQ(told.front().failure, notRunning);
        EXPECT_FALSE(told.front().more);
    }
    events.failures.clear();

    auto model = startedModel();
    std::ofstream(root / "a.txt") << "first";
    std::ofstream(root / "z.txt") << "last";
    const auto perOffer = static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER);
    // 2 × perOffer + 1 files; setting index perOffer to z.txt makes the second part begin with it.
    std::vector<std::string> many(perOffer * 2, root / "a.txt");
    many.push_back(root / "z.txt");
    many.at(perOffer) = root / "z.txt";
    model->send(std::nullopt, many, nearbyDevice());
    runQtUntil([&] { return !model->transfers().empty(); });
    EXPECT_TRUE(events.failures.empty());
    // The first part does not arrive: the rest never go, and that is said with how many and from which.
    model->transfers().front().cancel();
    runQtUntil([&] { return !events.failures.empty(); });
    // Cancelling the first part drops perOffer + 1 files, counted from z.txt, and one failure says
    // how many of how many and from which file.
    EXPECT_EQ(events.failures,
              std::vector<std::string>{ui::restNotSentText(perOffer + 1, many.size(), root / "z.txt") + " / Desk"});
    // Checks the wording alone, with fixed numbers: 501 of 1001, named by file name and not by
    // path.
    EXPECT_EQ(ui::restNotSentText(501, 1001, "/home/u/z.txt"),
              "501 of the 1001 files, from \u201cz.txt\u201d on: the files before them did not arrive");
}

TEST_F(AppModelTest, TheSearchRunsWhileSomeViewLooksAndAStartBeforeReadyIsKept) {
    struct Step {
        bool start;
        int lookers;
        bool looking;
    };
    // Each step is a start or a stop, followed by the expected count of lookers and whether the
    // search runs; a stop at zero leaves zero.
    const std::vector<Step> steps = {
        {false, 0, false},  // a stop with nobody looking changes nothing
        {true, 1, true},   {true, 2, true}, {false, 1, true}, {false, 0, false}, {false, 0, false}, {true, 1, true},
    };
    auto model = startedModel();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].start) {
            model->startLooking();
        } else {
            model->stopLooking();
        }
        EXPECT_EQ(model->lookers(), steps[i].lookers);
        EXPECT_EQ(model->isLooking(), steps[i].looking);
    }
    // However many look, the quiet daemon sees one browse running.
    runQtUntil([&] { return dnsSd->browsing.load() == 1; });

    model->shutdown();
    EXPECT_FALSE(model->isLooking());
    // Shutdown stops the search but keeps the count of lookers at one.
    EXPECT_EQ(model->lookers(), 1) << "shutdown stops the search, not the count";

    // Releases the data folder, so the early model below can start.
    model.reset();  // it holds the data folder until it is gone
    AppModel early(setup(), &events, options());
    // A start asked before the model is ready is kept, and the search begins once the model is
    // running.
    early.startLooking();
    EXPECT_FALSE(early.isLooking());
    early.start();
    runQtUntil([&] { return early.isLooking(); });
}

TEST_F(AppModelTest, ASendQuestionIsShownWhileTheCoreListsItAndAnsweredOnceByItsId) {
    auto model = startedModel();
    const std::shared_ptr<shared::app::SendConfirmer> confirmer = services->confirmer.lock();
    ASSERT_NE(confirmer, nullptr);
    const shared::trust::DevicePresentation desk{.name = "Desk", .shortFingerprint = "0900"};
    // Asked on the core's executor, as the core asks; the question shows in confirmations() on the
    // Qt side.
    std::future<bool> first = onCoreSide(services->core, confirmer->confirm(desk));
    runQtUntil([&] { return model->confirmations().size() == 1; });
    const shared::desktop::SendQuestion asked = model->confirmations().front();
    EXPECT_EQ(asked.device.name, "Desk");
    model->answer(asked, true);
    // Answered here, it leaves the list at once, before the core has the answer: a view that answers
    // what it sees listed never answers it again.
    EXPECT_TRUE(model->confirmations().empty());
    // A second answer to the same question is dropped: the core gets the first one, true.
    model->answer(asked, false);
    runQtUntil([&] { return first.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(first.get()) << "the first answer is the one the core gets";
    runQtUntil([&] { return model->confirmations().empty(); });

    // A question whose send stops waiting for it (the send cancelled) leaves the list at once,
    // unanswered, however young it is; another one still asked stays.
    asio::cancellation_signal cancelSend;
    // Bound to a cancellation slot, so the test can withdraw this question as a cancelled send
    // would.
    std::future<bool> withdrawn = asio::co_spawn(services->core, confirmer->confirm(desk),
                                                 asio::bind_cancellation_slot(cancelSend.slot(), asio::use_future));
    std::future<bool> kept =
        onCoreSide(services->core,
                   confirmer->confirm(shared::trust::DevicePresentation{.name = "Laptop", .shortFingerprint = "0a00"}));
    runQtUntil([&] { return model->confirmations().size() == 2; });
    // Posted to the core's executor, so the cancel is emitted there and not from the Qt thread.
    asio::post(services->core, [&cancelSend] { cancelSend.emit(asio::cancellation_type::terminal); });
    runQtUntil([&] { return model->confirmations().size() == 1; });
    EXPECT_EQ(model->confirmations().front().device.name, "Laptop");
    // The withdrawn question's future holds an exception instead of an answer.
    EXPECT_THROW(withdrawn.get(), std::exception) << "nobody answered the withdrawn question";
    EXPECT_TRUE(scheduled.empty()) << "nothing is planned to answer for the user";
    // Answering the remaining question with no reaches its waiting call as false.
    model->answer(model->confirmations().front(), false);
    runQtUntil([&] { return kept.wait_for(0s) == std::future_status::ready; });
    EXPECT_FALSE(kept.get());
    runQtUntil([&] { return model->confirmations().empty(); });
}

TEST_F(AppModelTest, ASecondShutdownSaysClosedOnlyOnceTheCoreHasEnded) {
    auto model = startedModel();
    // Neither callback runs during the call; both run, once each, when the core has ended, so
    // closed reaches 2.
    int closed = 0;
    model->shutdown([&closed](shared::desktop::Outcome<void>) { ++closed; });
    model->shutdown([&closed](shared::desktop::Outcome<void>) { ++closed; });
    EXPECT_EQ(closed, 0) << "said closed before the core ended";
    runQtUntil([&] { return closed == 2; });
}

TEST_F(AppModelTest, TextFromADeviceNotKnownReachesTheEventsAsFromAnUnknownDevice) {
    auto model = startedModel();
    const std::shared_ptr<shared::transfer::Delivery> deliveries = services->delivery.lock();
    ASSERT_NE(deliveries, nullptr);
    // Device 5 was never trusted, so the text is told as coming from "Unknown device".
    std::future<void> delivered = onCoreSide(services->core, deliveries->text(someDevice(5), "hello"));
    runQtUntil([&] { return delivered.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(events.texts, std::vector<std::string>{"hello from Unknown device"});
}

}  // namespace
}  // namespace twn::ui
