// The app model over the real Linux platform (the Avahi client among it) on a machine whose system
// bus is missing at the start and appears later: a private bus at the address the test names stands
// in for it, and a name of the test's own stands in for the Avahi daemon on it.
#include "ui/model/AppModel.hpp"

#include "support/TempFolder.hpp"
#include "ui/QtTestApplication.hpp"

#include <QDBusConnection>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

extern char** environ;

namespace twn::ui {
namespace {

using test::runQtUntil;

[[maybe_unused]] const bool platformTestApplication = (test::QtTestApplication::ensure(), true);

class NoEvents final : public AppEvents {
public:
    void receivedText(const std::string&, const std::string&) override {}
    void receivedNotification(const core::protocol::message::NotificationPayload&, const std::string&) override {}
    void transferEnded(const shared::app::EndedTransfer&, const std::vector<std::string>&) override {}
    void sendFailed(const std::string&, const std::string&) override {}
};

/// A bus of its own at `address`, until the end of the test.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& address) {
        std::vector<std::string> arguments{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                           "--address=" + address};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~PrivateBus() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class AppModelPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* before = std::getenv(VARIABLE)) saved = before;
        ::setenv(VARIABLE, address.c_str(), 1);
    }
    void TearDown() override {
        if (saved) {
            ::setenv(VARIABLE, saved->c_str(), 1);
        } else {
            ::unsetenv(VARIABLE);
        }
    }

    AppSetup setup() const {
        AppSetup made;
        made.dataDirectory = root / "data";
        made.role = AppSetup::App{root / "Downloads", root / "Downloads/.tarnwick-partial"};
        made.version = "1.0";
        made.identity = AppSetup::File{root / "data/identity.key"};
        return made;
    }

    static constexpr const char* VARIABLE = "DBUS_SYSTEM_BUS_ADDRESS";
    twn::test::TempFolder root;
    const std::string socket = root / "system_bus_socket";
    const std::string address = "unix:path=" + socket;
    std::optional<std::string> saved;
    CapturedLog log;
    NoEvents events;
};

TEST_F(AppModelPlatformTest, AMissingSystemBusIsNamedWhileTheModelRunsAndItsArrivalIsNoticed) {
    AppModel::Options options;
    options.log = &log;
    AppModel model(setup(), &events, options);
    model.start();
    runQtUntil([&] { return !std::holds_alternative<phase::Starting>(model.phase()); });
    ASSERT_TRUE(std::holds_alternative<phase::Ready>(model.phase()))
        << (log.lines().empty() ? std::string() : log.lines().back());

    // It receives as far as it can, and says what is missing rather than that nothing can run.
    runQtUntil([&] { return model.missingService() == MissingService::SystemBus; });
    runQtUntil([&] {
        const auto* on = model.receiving() ? std::get_if<shared::receiving::On>(&*model.receiving()) : nullptr;
        return on != nullptr && on->port > 0 && !on->advertised;
    });

    // The bus comes: what is missing now is the daemon on it.
    const PrivateBus bus(address);
    ASSERT_TRUE(bus.started());
    runQtUntil([&] {
        struct stat facts {};
        return ::stat(socket.c_str(), &facts) == 0;
    });
    runQtUntil([&] { return model.missingService() == MissingService::Avahi; });

    // And then the daemon's name: nothing is missing any more.
    {
        QDBusConnection daemon = QDBusConnection::connectToBus(QString::fromStdString(address), "avahi-stand-in");
        ASSERT_TRUE(daemon.isConnected());
        ASSERT_TRUE(daemon.registerService(QString::fromLatin1(
            PlatformCheck::AVAHI_NAME.data(), static_cast<qsizetype>(PlatformCheck::AVAHI_NAME.size()))));
        runQtUntil([&] { return model.missingService() == MissingService::None; });
    }
    QDBusConnection::disconnectFromBus("avahi-stand-in");

    bool closed = false;
    model.shutdown([&](shared::desktop::Outcome<void>) { closed = true; });
    runQtUntil([&] { return closed; });
}

}  // namespace
}  // namespace twn::ui
