/*
 * Checks the record linuxPlatformServices builds for Linux. Each test calls the fixture's build
 * with a data folder under a fresh temporary root. build hands in a send-only storage, a file
 * secret store, a failure callback that collects into reported, a DNS-SD backend that throws on
 * use, and a one-thread pool. The test then checks one side of the record: the private data
 * folder, the fixed words and passed-through parts, the clocks, or the opener.
 */
#include "shared/desktop/LinuxPlatformServices.hpp"

#include "FileMode.hpp"
#include "core/net/NetworkSockets.hpp"
#include "shared/desktop/DefaultDeviceName.hpp"
#include "shared/desktop/NothingReceived.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <chrono>
#include <exception>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <asio/ip/address.hpp>
#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {
namespace {

using core::protocol::message::ItemKind;

/// The record only hands its backend on; nothing in these tests browses or advertises.
class UnusedDnsSd final : public core::discovery::DnsSdBackend {
public:
    // Throwing turns any browse or advertisement into a failed test, since this backend is only
    // handed on and released.
    std::unique_ptr<core::discovery::BrowseOperations> browse(const std::string&,
                                                              core::discovery::BrowseReplies&) override {
        throw std::logic_error("browsed");
    }
    std::unique_ptr<core::discovery::Registration> registerService(const core::discovery::Advertisement&,
                                                                   std::span<const std::uint8_t>,
                                                                   core::discovery::RegisterReplies&) override {
        throw std::logic_error("advertised");
    }
};

class LinuxPlatformServicesTest : public ::testing::Test {
protected:
    // Joining in the destructor body lets the pool's work end while every member it may use, such
    // as the secret store and the temporary folder, still exists.
    ~LinuxPlatformServicesTest() override { pool.join(); }

    // Only a weak pointer to the backend is kept, and build's own shared pointer ends when it
    // returns, so afterwards the record's parts are its only owners; the ownership check relies on
    // this.
    app::PlatformServices build(const std::string& dataDirectory) {
        auto backend = std::make_shared<UnusedDnsSd>();
        dnsSd = backend;
        return linuxPlatformServices(
            dataDirectory, storage, nullptr, "1.2.3", secrets,
            [this](std::exception_ptr failure) { reported.push_back(failure); }, backend, pool);
    }

    test::TempFolder root;
    test::TestLoop loop;
    asio::thread_pool pool{1};
    std::shared_ptr<NothingReceived> storage = std::make_shared<NothingReceived>();
    // Members are initialised in declaration order, so root and pool already exist when the secret
    // store gets its key path and pool.
    std::shared_ptr<identity::FileSecretStore> secrets =
        std::make_shared<identity::FileSecretStore>(root / "identity.key", pool);
    std::weak_ptr<core::discovery::DnsSdBackend> dnsSd;
    std::vector<std::exception_ptr> reported;
};

TEST_F(LinuxPlatformServicesTest, ANewDataFolderIsMadePrivateWithItsDocuments) {
    const std::string data = root / "share/tarnwick";
    auto platform = build(data);
    // Masking with 0777 drops the file-type bits; 0700 means the owner may read, write and search,
    // and nobody else may do anything.
    EXPECT_EQ(modeOf(data) & 0777, 0700u);
    EXPECT_EQ(modeOf(data + "/documents") & 0777, 0700u);

    // The cast shows that the documents facility is a file store over the documents subfolder;
    // ASSERT stops the test before a null pointer would be used.
    auto* documents = dynamic_cast<storage::FileDocumentStore*>(platform.documents.get());
    ASSERT_NE(documents, nullptr);
    EXPECT_EQ(documents->directory(), data + "/documents");
    loop.run(platform.documents->write("settings.json", storage::Bytes{'{', '}'}));
    EXPECT_TRUE(S_ISREG(modeOf(data + "/documents/settings.json")));
}

TEST_F(LinuxPlatformServicesTest, AnUnusableDataFolderStillGivesARecord) {
    // mknod with S_IFREG makes plain a regular file, so plain/tarnwick cannot become a folder, yet
    // the record is still built and the failure callback receives nothing.
    ASSERT_EQ(::mknod((root / "plain").c_str(), S_IFREG | 0600, 0), 0);
    auto platform = build(root / "plain/tarnwick");
    EXPECT_NE(platform.documents, nullptr);
    EXPECT_TRUE(reported.empty());
}

TEST_F(LinuxPlatformServicesTest, TheLinuxWordsAndWhatIsPassedThrough) {
    auto platform = build(root / "data");
    EXPECT_EQ(platform.platform, "linux");
    EXPECT_EQ(platform.accepts, (std::vector<ItemKind>{ItemKind::File, ItemKind::Text, ItemKind::Notification}));
    EXPECT_EQ(platform.appVersion, "1.2.3");
    EXPECT_EQ(platform.defaultDeviceName, DefaultDeviceName::ofThisMachine());
    EXPECT_EQ(platform.secrets, secrets);
    EXPECT_EQ(platform.storage, storage);
    EXPECT_EQ(platform.confirmer, nullptr);
    for (const auto* facility :
         std::initializer_list<const void*>{platform.crypto.get(), platform.listeners.get(), platform.browser.get(),
                                            platform.advertiser.get(), platform.network.get(), platform.clock.get()}) {
        EXPECT_NE(facility, nullptr);
    }
    // reportFailure is the callback given in build, so one call adds exactly one entry.
    platform.reportFailure(std::make_exception_ptr(std::runtime_error("lost")));
    EXPECT_EQ(reported.size(), 1u);

    // The browser and the advertiser keep their backend alive, and only they do.
    EXPECT_FALSE(dnsSd.expired());
    platform.browser.reset();
    EXPECT_FALSE(dnsSd.expired());
    platform.advertiser.reset();
    EXPECT_TRUE(dnsSd.expired());
}

TEST_F(LinuxPlatformServicesTest, TheClocksAreTheRealTimeAndTheMonotonicOnes) {
    auto platform = build(root / "data");
    const auto wallBefore =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::int64_t now = platform.nowMillis();
    // The record's wall time must be no earlier than the reading taken just before it, and at most
    // 60000 ms past it.
    EXPECT_GE(now, wallBefore);
    EXPECT_LE(now - wallBefore, 60'000);

    const auto first = platform.clock->now();
    const auto steadyBefore = std::chrono::steady_clock::now();
    // Spinning until 2 ms have passed on the steady clock means the monotonic clock's second
    // reading must be later than first.
    while (std::chrono::steady_clock::now() - steadyBefore < std::chrono::milliseconds(2)) {
    }
    EXPECT_GT(platform.clock->now(), first);
}

TEST_F(LinuxPlatformServicesTest, TheOpenerConnectsToAnEndpointOrGivesNone) {
    auto platform = build(root / "data");
    // Port 0 lets the system pick a free port, which port() reports; the opener then connects to
    // it and the listener accepts.
    auto listener = loop.runInRealTime(core::net::NetworkSockets::listen(0, asio::ip::make_address("127.0.0.1")));
    ASSERT_NE(listener, nullptr);
    const core::discovery::Endpoint reachable{"127.0.0.1", listener->port()};
    auto connection = loop.runInRealTime(platform.open(reachable));
    ASSERT_NE(connection, nullptr);
    auto accepted = loop.runInRealTime(listener->next());
    EXPECT_TRUE(accepted);
    connection->close();
    loop.runInRealTime(listener->stop());

    // 70000 is above 65535, the largest TCP port, so no connection can be made and the opener
    // gives a null connection instead of throwing.
    const core::discovery::Endpoint noPort{"127.0.0.1", 70000};
    EXPECT_EQ(loop.runInRealTime(platform.open(noPort)), nullptr);
}

}  // namespace
}  // namespace twn::shared::desktop
