// The identity choice against a real Secret Service: a GNOME keyring daemon in a private session
// bus that the wrapper tools/with-keyring.sh makes.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/desktop/IdentityChoice.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "support/KeyringSession.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {
namespace {

using identity::IdentityResult;

class IdentityChoiceKeyringTest : public ::testing::Test {
protected:
    ~IdentityChoiceKeyringTest() override { pool.join(); }

    test::TempFolder data;
    test::TestLoop loop;
    asio::thread_pool pool{1};
    core::crypto::OpenSslCryptoProvider crypto;
};

TEST_F(IdentityChoiceKeyringTest, AnAnsweringSecretServiceIsChosenAndKeepsTheIdentity) {
    ASSERT_TRUE(IdentityChoice::secretServiceAnswers());
    auto store = IdentityChoice::chosenStore(data.path(), pool, &IdentityChoice::secretServiceAnswers);
    EXPECT_FALSE(files::PosixFiles::examineEntry(data / "identity-store")) << "recorded before it was stored";

    auto made = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
    EXPECT_EQ(files::PosixFiles::readAll(data / "identity-store"), "secret-service\n");
    EXPECT_TRUE(store->place().keyring);
    EXPECT_FALSE(files::PosixFiles::examineEntry(data / "identity.key"));

    // A later start that finds no Secret Service still goes there, and never makes a key file.
    auto later = IdentityChoice::chosenStore(data.path(), pool, [] { return false; });
    auto read = loop.run(identity::loadOrCreateIdentity(crypto, *later));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
    EXPECT_FALSE(std::get<IdentityResult::Ready>(read).created);
    EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(),
              std::get<IdentityResult::Ready>(made).identity.deviceId());
    EXPECT_FALSE(files::PosixFiles::examineEntry(data / "identity.key"));
}

TEST_F(IdentityChoiceKeyringTest, AKeyringThatLostTheItemGivesTheIdentityAsMissingUntilANewDeviceIsConfirmed) {
    // An item of its own, so the other cases' item does not answer for it.
    const IdentityChoice::MakeKeyring make = [this] {
        return std::make_unique<identity::SecretServiceStore>(
            "net.tarnwick.test-missing", std::string(identity::SecretServiceStore::DEFAULT_ACCOUNT), pool);
    };
    files::PosixFiles::writeText(data / "identity-store", "secret-service\n");
    auto store = IdentityChoice::chosenStore(data.path(), pool, &IdentityChoice::secretServiceAnswers, make);
    auto missing = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(missing)) << toString(missing);
    const auto& cause = std::get<IdentityResult::Unavailable>(missing).cause;
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->kind(), identity::SecretTrouble::Missing) << cause->what();
    EXPECT_FALSE(loop.run(make()->read())) << "nothing was stored in its place";
    EXPECT_FALSE(files::PosixFiles::examineEntry(data / "identity.key"));

    auto newDevice = IdentityChoice::chosenStore(data.path(), pool, &IdentityChoice::secretServiceAnswers, make,
                                                 {.whenMissing = identity::KeptSecretStore::WhenMissing::MakeNew});
    auto made = loop.run(identity::loadOrCreateIdentity(crypto, *newDevice));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
    EXPECT_TRUE(std::get<IdentityResult::Ready>(made).created);
    // Found again by the item's own attributes, by a usual start.
    auto later = IdentityChoice::chosenStore(data.path(), pool, &IdentityChoice::secretServiceAnswers, make);
    auto read = loop.run(identity::loadOrCreateIdentity(crypto, *later));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
    EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(),
              std::get<IdentityResult::Ready>(made).identity.deviceId());
    EXPECT_EQ(files::PosixFiles::readAll(data / "identity-store"), "secret-service\n");
}

}  // namespace
}  // namespace twn::shared::desktop

int main(int argc, char** argv) {
    return twn::test::runInKeyringSession(TWN_KEYRING_WRAPPER, argc, argv);
}
