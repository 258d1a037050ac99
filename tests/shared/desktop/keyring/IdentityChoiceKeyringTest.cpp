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

}  // namespace
}  // namespace twn::shared::desktop

int main(int argc, char** argv) {
    return twn::test::runInKeyringSession(TWN_KEYRING_WRAPPER, argc, argv);
}
