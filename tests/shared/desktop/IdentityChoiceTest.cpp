#include "shared/desktop/IdentityChoice.hpp"

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <string>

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

TEST_F(IdentityChoiceTest, TheFirstStartChoosesAndEveryLaterStartKeepsTheChoice) {
    struct Case {
        const char* name;
        bool answersAtFirst;
        Kind chosen;
        const char* recorded;
    };
    const Case cases[] = {
        {"a Secret Service answers", true, Kind::SecretService, "secret-service\n"},
        {"no Secret Service", false, Kind::File, "file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        Probe first{c.answersAtFirst};
        EXPECT_EQ(IdentityChoice::choose(folder.path(), first.function()), c.chosen);
        EXPECT_EQ(first.asked, 1);
        EXPECT_EQ(PosixFiles::readAll(folder / "identity-store"), c.recorded);

        // The Secret Service appearing or vanishing later moves nothing, and is not even asked.
        Probe later{!c.answersAtFirst};
        EXPECT_EQ(IdentityChoice::choose(folder.path(), later.function()), c.chosen);
        EXPECT_EQ(later.asked, 0);
        EXPECT_FALSE(PosixFiles::examineEntry(folder / "identity-store.writing"));
    }
}

TEST_F(IdentityChoiceTest, AKeyFileAlreadyThereIsKeptWithoutAsking) {
    PosixFiles::writeText(data / "identity.key", std::string(32, 'k'));
    Probe probe{true};
    EXPECT_EQ(IdentityChoice::choose(data.path(), probe.function()), Kind::File);
    EXPECT_EQ(probe.asked, 0);
    EXPECT_EQ(record(), "file\n");
}

TEST_F(IdentityChoiceTest, TheFileChoiceKeepsTheKeyInTheDataFolder) {
    Probe probe{false};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function());
    ASSERT_NE(dynamic_cast<identity::FileSecretStore*>(store.get()), nullptr);
    auto made = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
    EXPECT_EQ(PosixFiles::examine(data / "identity.key")->size, 32);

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
        try {
            (void)IdentityChoice::choose(c.folder, probe.function());
            FAIL() << "a store was chosen";
        } catch (const identity::SecretStoreException& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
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
