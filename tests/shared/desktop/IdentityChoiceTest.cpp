#include "shared/desktop/IdentityChoice.hpp"

#include "shared/desktop/FileMode.hpp"

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include "core/channel/DeviceIdentity.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {
namespace {

using Kind = IdentityChoice::Kind;
using files::PosixFiles;
using identity::IdentityResult;
using ::testing::HasSubstr;

/// A probe that answers `answer` and counts how often it was asked.
struct Probe {
    bool answer = false;
    int asked = 0;
    IdentityChoice::Probe function() {
        return [this] {
            ++asked;
            return answer;
        };
    }
};

class IdentityChoiceTest : public ::testing::Test {
protected:
    ~IdentityChoiceTest() override { pool.join(); }

    [[nodiscard]] std::string record() const { return PosixFiles::readAll(data / "identity-store"); }

    test::TempFolder data;
    test::TempFolder root;
    test::TestLoop loop;
    asio::thread_pool pool{1};
    core::crypto::OpenSslCryptoProvider crypto;
};

/// A keyring that stands in for the Secret Service: it keeps what it is given, or fails as told.
class FakeKeyring final : public identity::SecretStore {
public:
    struct State {
        std::optional<std::vector<std::uint8_t>> held;
        /// A read fails with this (a keyring that stays locked, a service that went).
        std::optional<std::string> readFails;
        /// A write fails with this (a dismissed prompt, a collection that stays locked).
        std::optional<std::string> writeFails;
        int writes = 0;
    };
    explicit FakeKeyring(std::shared_ptr<State> state) : state_(std::move(state)) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        if (state_->readFails) throw identity::SecretStoreException(*state_->readFails);
        if (!state_->held) co_return std::nullopt;
        co_return core::crypto::SecretBytes::copyOf(*state_->held);
    }
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override {
        ++state_->writes;
        if (state_->writeFails) throw identity::SecretStoreException(*state_->writeFails);
        state_->held.emplace(secret.begin(), secret.end());
        co_return;
    }
    [[nodiscard]] identity::SecretPlace place() const override { return {true, "the fake keyring"}; }

private:
    std::shared_ptr<State> state_;
};

TEST_F(IdentityChoiceTest, TheFirstStartRecordsWhereTheIdentityWasStoredAndEveryLaterStartKeepsIt) {
    struct Case {
        const char* name;
        bool answersAtFirst;
        std::optional<std::string> writeFails;
        const char* recorded;
        bool keyFile;
    };
    const Case cases[] = {
        {"a Secret Service that stores it", true, std::nullopt, "secret-service\n", false},
        {"no Secret Service", false, std::nullopt, "file\n", true},
        {"a dismissed prompt", true, "the prompt was dismissed", "file\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        auto keyring = std::make_shared<FakeKeyring::State>();
        keyring->writeFails = c.writeFails;
        const IdentityChoice::MakeKeyring make = [keyring] { return std::make_unique<FakeKeyring>(keyring); };
        Probe first{c.answersAtFirst};
        auto store = IdentityChoice::chosenStore(folder.path(), pool, first.function(), make);
        EXPECT_EQ(first.asked, 1);
        // Nothing is recorded before the identity is stored.
        EXPECT_FALSE(PosixFiles::examineEntry(folder / "identity-store"));

        auto made = loop.run(identity::loadOrCreateIdentity(crypto, *store));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
        EXPECT_EQ(PosixFiles::readAll(folder / "identity-store"), c.recorded);
        const auto key = PosixFiles::examine(folder / "identity.key");
        EXPECT_EQ(key.has_value(), c.keyFile);
        if (key) {
            EXPECT_EQ(modeOf(folder / "identity.key") & 0777, 0600u);
        }
        EXPECT_EQ(store->place().keyring, !c.keyFile);

        // The Secret Service appearing, vanishing or storing later moves nothing, and is not even asked.
        keyring->writeFails.reset();
        Probe later{!c.answersAtFirst};
        auto again = IdentityChoice::chosenStore(folder.path(), pool, later.function(), make);
        auto read = loop.run(identity::loadOrCreateIdentity(crypto, *again));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
        EXPECT_FALSE(std::get<IdentityResult::Ready>(read).created);
        EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(),
                  std::get<IdentityResult::Ready>(made).identity.deviceId());
        EXPECT_EQ(later.asked, 0);
        EXPECT_FALSE(PosixFiles::examineEntry(folder / "identity-store.writing"));
    }
}

TEST_F(IdentityChoiceTest, AFirstStartWhoseKeyringCannotBeReadMakesNoIdentityAndRecordsNothing) {
    // The keyring may hold an identity from a start that ended before it recorded: a new one would
    // silently replace it.
    auto keyring = std::make_shared<FakeKeyring::State>();
    keyring->readFails = "cannot read the Secret Service item: it is locked";
    Probe probe{true};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function(),
                                             [keyring] { return std::make_unique<FakeKeyring>(keyring); });
    auto result = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result)) << toString(result);
    EXPECT_THAT(std::get<IdentityResult::Unavailable>(result).cause->what(), HasSubstr("it is locked"));
    EXPECT_EQ(keyring->writes, 0);
    EXPECT_FALSE(PosixFiles::examineEntry(data / "identity.key"));
    EXPECT_FALSE(PosixFiles::examineEntry(data / "identity-store"));
    EXPECT_TRUE(store->place().keyring);
}

TEST_F(IdentityChoiceTest, AnIdentityFoundInTheKeyringAtAFirstStartIsKeptAndRecorded) {
    // A start that stored it and ended before its record.
    auto keyring = std::make_shared<FakeKeyring::State>();
    const auto generated = core::channel::DeviceIdentity::generate(crypto);
    keyring->held.emplace(generated.privateKey.begin(), generated.privateKey.end());
    Probe probe{true};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function(),
                                             [keyring] { return std::make_unique<FakeKeyring>(keyring); });
    auto read = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
    EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(), generated.identity.deviceId());
    EXPECT_EQ(keyring->writes, 0);
    EXPECT_EQ(record(), "secret-service\n");
    EXPECT_FALSE(PosixFiles::examineEntry(data / "identity.key"));
}

TEST_F(IdentityChoiceTest, AKeyFileAlreadyThereIsKeptWithoutAsking) {
    PosixFiles::writeText(data / "identity.key", std::string(32, 'k'));
    Probe probe{true};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function());
    EXPECT_NE(dynamic_cast<identity::FileSecretStore*>(store.get()), nullptr);
    EXPECT_EQ(probe.asked, 0);
    EXPECT_EQ(record(), "file\n");
}

TEST_F(IdentityChoiceTest, TheFileChoiceKeepsTheKeyInTheDataFolder) {
    Probe probe{false};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function());
    auto made = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
    EXPECT_EQ(PosixFiles::examine(data / "identity.key")->size, 32);
    EXPECT_EQ(store->place(), (identity::SecretPlace{false, data / "identity.key"}));

    auto again = IdentityChoice::chosenStore(data.path(), pool, probe.function());
    auto read = loop.run(identity::loadOrCreateIdentity(crypto, *again));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
    EXPECT_FALSE(std::get<IdentityResult::Ready>(read).created);
    EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(),
              std::get<IdentityResult::Ready>(made).identity.deviceId());
}

TEST_F(IdentityChoiceTest, TheSecretServiceChoiceGivesItsStore) {
    EXPECT_NE(dynamic_cast<identity::SecretServiceStore*>(
                  IdentityChoice::storeFor(Kind::SecretService, data.path(), pool).get()),
              nullptr);
}

TEST_F(IdentityChoiceTest, AnUnusableRecordStopsTheStartInsteadOfChoosingAgain) {
    struct Case {
        const char* name;
        std::string folder;
        const char* message;
    };
    PosixFiles::writeText(data / "identity-store", "keychain\n");
    const Case cases[] = {
        {"a record naming no store", data.path(), "does not name a store of the identity"},
        {"a data folder that is missing", root / "missing", "cannot choose the store of the identity: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe{true};
        // The start then reports no identity, with the failure as its cause, and writes no key.
        auto store = IdentityChoice::chosenStore(c.folder, pool, probe.function());
        auto result = loop.run(identity::loadOrCreateIdentity(crypto, *store));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result));
        const auto& cause = std::get<IdentityResult::Unavailable>(result).cause;
        ASSERT_TRUE(cause);
        EXPECT_THAT(cause->what(), HasSubstr(c.message));
        EXPECT_FALSE(PosixFiles::examineEntry(c.folder + "/identity.key"));
    }
    EXPECT_EQ(record(), "keychain\n");
}

}  // namespace
}  // namespace twn::shared::desktop
