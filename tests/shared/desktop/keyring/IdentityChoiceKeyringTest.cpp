// The identity choice against a real Secret Service: a GNOME keyring daemon in a private session
// bus that the wrapper tools/with-keyring.sh makes.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/desktop/IdentityChoice.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "support/KeyringSession.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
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

/// The secrets held under `service` by accounts that start with `account`, by account.
std::map<std::string, std::vector<std::uint8_t>> secretsOf(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, flags, nullptr, &error);
    std::map<std::string, std::vector<std::uint8_t>> found;
    for (GList* node = items; node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        GHashTable* held = secret_item_get_attributes(item);
        const auto* heldAccount = static_cast<const char*>(g_hash_table_lookup(held, "account"));
        const std::string itemAccount = heldAccount != nullptr ? heldAccount : "";
        g_hash_table_unref(held);
        SecretValue* value = secret_item_get_secret(item);
        if (itemAccount.starts_with(account) && value != nullptr) {
            gsize length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
            found[itemAccount].assign(bytes, bytes + length);
        }
        if (value != nullptr) secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    if (error != nullptr) g_error_free(error);
    return found;
}

/// An identity kept in the keyring that cannot be read back (the item is gone, or what it holds is
/// no key) stays so, and nothing is written, until the user confirms starting as a new device. Then
/// what the item held is kept aside in the keyring, and every later start reads the new key.
TEST_F(IdentityChoiceKeyringTest, AKeyringItemThatIsNoKeyOrGoneIsReplacedOnlyWhenANewDeviceIsConfirmed) {
    struct Case {
        const char* name;
        /// An item of its own per case, so another case's item does not answer for it.
        const char* service;
        /// What the item holds; none: there is none.
        std::optional<std::vector<std::uint8_t>> held;
        identity::SecretTrouble trouble;
    };
    const Case cases[] = {
        {"no item", "net.tarnwick.test-missing", std::nullopt, identity::SecretTrouble::Missing},
        {"an item that is no key", "net.tarnwick.test-not-a-key", std::vector<std::uint8_t>{1, 2, 3, 4, 5},
         identity::SecretTrouble::NotAKey},
    };
    const std::string account(identity::SecretServiceStore::DEFAULT_ACCOUNT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const IdentityChoice::MakeKeyring make = [this, service = c.service, account] {
            return std::make_unique<identity::SecretServiceStore>(service, account, pool);
        };
        if (c.held) loop.run(make()->write(*c.held));
        files::PosixFiles::writeText(folder / "identity-store", "secret-service\n");
        auto store = IdentityChoice::chosenStore(folder.path(), pool, &IdentityChoice::secretServiceAnswers, make);
        auto unavailable = loop.run(identity::loadOrCreateIdentity(crypto, *store));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(unavailable)) << toString(unavailable);
        const auto& cause = std::get<IdentityResult::Unavailable>(unavailable).cause;
        EXPECT_EQ(identity::SecretStoreException::kindOf(cause ? std::make_exception_ptr(*cause) : nullptr), c.trouble);
        const auto before = secretsOf(c.service, account);
        EXPECT_EQ(before.size(), c.held ? 1u : 0u) << "nothing was stored in its place";
        EXPECT_FALSE(files::PosixFiles::examineEntry(folder / "identity.key"));

        auto newDevice = IdentityChoice::chosenStore(folder.path(), pool, &IdentityChoice::secretServiceAnswers, make,
                                                     {.whenMissing = identity::KeptSecretStore::WhenMissing::MakeNew});
        auto made = loop.run(identity::loadOrCreateIdentity(crypto, *newDevice));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
        EXPECT_TRUE(std::get<IdentityResult::Ready>(made).created);
        // What the item held is still in the keyring, under an account of its own.
        const auto after =
            secretsOf(c.service, account + std::string(identity::SecretServiceStore::KEPT_ASIDE_ACCOUNT));
        ASSERT_EQ(after.size(), c.held ? 1u : 0u);
        if (c.held) {
            EXPECT_EQ(after.begin()->second, *c.held);
        }
        // Found again by the item's own attributes, by a usual start.
        auto later = IdentityChoice::chosenStore(folder.path(), pool, &IdentityChoice::secretServiceAnswers, make);
        auto read = loop.run(identity::loadOrCreateIdentity(crypto, *later));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
        EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(),
                  std::get<IdentityResult::Ready>(made).identity.deviceId());
        EXPECT_EQ(files::PosixFiles::readAll(folder / "identity-store"), "secret-service\n");
    }
}

}  // namespace
}  // namespace twn::shared::desktop

int main(int argc, char** argv) {
    return twn::test::runInKeyringSession(TWN_KEYRING_WRAPPER, argc, argv);
}
