// Against a real Secret Service: a GNOME keyring daemon in a private session bus that the
// wrapper tools/with-keyring.sh makes. Run directly, the program starts itself again through
// that wrapper.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "support/KeyringSession.hpp"
#include "support/TestLoop.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <asio/thread_pool.hpp>

namespace twn::shared::identity {
namespace {

using ::testing::StartsWith;

class SecretServiceStoreTest : public ::testing::Test {
protected:
    ~SecretServiceStoreTest() override { pool.join(); }

    /// A store of its own per test (the keyring lives for the whole program).
    SecretServiceStore store(const char* account) {
        return SecretServiceStore(std::string(SecretServiceStore::DEFAULT_SERVICE), account, pool);
    }

    std::vector<std::uint8_t> readBytes(SecretServiceStore& s) {
        auto secret = loop.run(s.read());
        if (!secret) return {};
        return {secret->begin(), secret->end()};
    }

    test::TestLoop loop;
    asio::thread_pool pool{1};
    core::crypto::OpenSslCryptoProvider crypto;
};

TEST_F(SecretServiceStoreTest, NothingIsStoredUntilWritten) {
    auto s = store("nothing");
    EXPECT_FALSE(loop.run(s.read()));
}

TEST_F(SecretServiceStoreTest, BinarySecretsAreStoredAndReplacedWhole) {
    auto s = store("binary");
    const std::vector<std::uint8_t> first{0, 1, 0xff, 0, 0x80, 7};
    loop.run(s.write(first));
    EXPECT_EQ(readBytes(s), first);
    const std::vector<std::uint8_t> second(32, 0);
    loop.run(s.write(second));
    EXPECT_EQ(readBytes(s), second);

    auto other = store("another account");
    EXPECT_FALSE(loop.run(other.read()));
}

TEST_F(SecretServiceStoreTest, TheIdentityIsMadeOnceAndReadAtEveryLaterStart) {
    auto s = store("identity");
    auto first = loop.run(loadOrCreateIdentity(crypto, s));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(first)) << toString(first);
    EXPECT_TRUE(std::get<IdentityResult::Ready>(first).created);
    auto second = loop.run(loadOrCreateIdentity(crypto, s));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(second)) << toString(second);
    EXPECT_FALSE(std::get<IdentityResult::Ready>(second).created);
    EXPECT_EQ(std::get<IdentityResult::Ready>(second).identity.deviceId(),
              std::get<IdentityResult::Ready>(first).identity.deviceId());
}

void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList objects{collection, nullptr, nullptr};
    GList* locked = nullptr;
    ASSERT_GE(secret_service_lock_sync(service, &objects, nullptr, &locked, &error), 1);
    g_list_free_full(locked, g_object_unref);
    g_object_unref(collection);
    g_object_unref(service);
}

// Last in this file: nothing here unlocks the keyring again.
TEST_F(SecretServiceStoreTest, ZzALockedKeyringGivesNoIdentityAndWritesNothing) {
    auto s = store("locked");
    const std::vector<std::uint8_t> key(32, 5);
    loop.run(s.write(key));
    lockDefaultCollection();

    try {
        (void)loop.run(s.read());
        FAIL() << "a locked item was read";
    } catch (const SecretStoreException& e) {
        EXPECT_THAT(e.what(), StartsWith("cannot read the Secret Service item: "));
    }
    auto result = loop.run(loadOrCreateIdentity(crypto, s));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result));
    EXPECT_TRUE(std::get<IdentityResult::Unavailable>(result).cause);

    // The locked item is still the only one of its account, with its old secret.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("locked"));
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
}

}  // namespace
}  // namespace twn::shared::identity

int main(int argc, char** argv) {
    return twn::test::runInKeyringSession(TWN_KEYRING_WRAPPER, argc, argv);
}
