// Against a real Secret Service: a GNOME keyring daemon in a private session bus that the
// wrapper tools/with-keyring.sh makes. Run directly, the program starts itself again through
// that wrapper.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/identity/KeptSecretStore.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "shared/system/LoadedLibrary.hpp"
#include "support/KeyringSession.hpp"
#include "support/TestLoop.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <asio/thread_pool.hpp>

namespace twn::shared::identity {
namespace {

using ::testing::HasSubstr;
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

/// Answers the keyring daemon's unlock prompts as a user would, through GCR's mock prompter, which
/// a daemon started again by `KeyringRestart` asks. Each prompt must be expected first.
class MockPrompter {
public:
    /// The password that tools/with-keyring.sh gives the test keyring.
    static constexpr const char* PASSWORD = "tarnwick-test";

    /// The one mock of this process; none where GCR's library is not there.
    static MockPrompter* get() {
        static std::unique_ptr<MockPrompter> prompter = []() -> std::unique_ptr<MockPrompter> {
            try {
                return std::unique_ptr<MockPrompter>(new MockPrompter());
            } catch (const shared::system::LibraryUnavailable&) {
                return nullptr;
            }
        }();
        return prompter.get();
    }

    const std::string& busName() const { return busName_; }
    void willUnlock() const { expectPasswordOk_(PASSWORD, nullptr); }
    void willBeDismissed() const { expectPasswordCancel_(); }
    /// Every expected prompt came.
    bool answeredAll() const { return isExpecting_() == 0; }

private:
    MockPrompter()
        : library_("libgcr-base-3.so.1"),
          expectPasswordOk_(
              library_.function<void (*)(const char*, const char*, ...)>("gcr_mock_prompter_expect_password_ok")),
          expectPasswordCancel_(library_.function<void (*)()>("gcr_mock_prompter_expect_password_cancel")),
          isExpecting_(library_.function<int (*)()>("gcr_mock_prompter_is_expecting")),
          busName_(library_.function<const char* (*)()>("gcr_mock_prompter_start")()) {}

    shared::system::LoadedLibrary library_;
    void (*expectPasswordOk_)(const char*, const char*, ...);
    void (*expectPasswordCancel_)();
    int (*isExpecting_)();
    std::string busName_;
};

/// Starts the session's keyring daemon again, as at a login: `locked`, its collection is loaded
/// from disk locked (as a keyring that was not unlocked at login); with `prompter`, the daemon asks
/// that mock to unlock it.
void restartKeyring(bool locked, const MockPrompter* prompter) {
    const std::string hasOwner =
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'";
    const std::string script =
        "pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/{print $2}'); "
        "kill \"$pid\"; while " +
        hasOwner + "; do sleep 0.02; done; " +
        (prompter ? "export GNOME_KEYRING_TEST_PROMPTER=" + prompter->busName() + "; "
                  : std::string("unset GNOME_KEYRING_TEST_PROMPTER; ")) +
        (locked ? std::string("gnome-keyring-daemon --start --components=secrets")
                : "printf '" + std::string(MockPrompter::PASSWORD) +
                      "' | gnome-keyring-daemon --unlock --components=secrets") +
        " >/dev/null 2>&1; until " + hasOwner + "; do sleep 0.02; done";
    ASSERT_EQ(std::system(script.c_str()), 0);
    // The next call opens a session with the new daemon.
    secret_service_disconnect();
}

struct KeptItem {
    std::string account;
    std::string label;
    std::vector<std::uint8_t> secret;
};

/// Every item of our service whose account starts with `account`, unlocked by the mock if need be.
std::vector<KeptItem> itemsOf(const std::string& account, const MockPrompter& prompter) {
    GError* error = nullptr;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(SecretServiceStore::DEFAULT_SERVICE.data()));
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    if (items != nullptr && secret_item_get_locked(static_cast<SecretItem*>(items->data))) {
        prompter.willUnlock();
        GList* unlocked = nullptr;
        EXPECT_GE(secret_service_unlock_sync(service, items, nullptr, &unlocked, &error), 1);
        g_list_free_full(unlocked, g_object_unref);
        // Items seen locked keep their hidden attributes: a new session sees them afresh.
        g_object_unref(service);
        secret_service_disconnect();
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    }
    g_list_free_full(items, g_object_unref);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    items = secret_service_search_sync(service, nullptr, attributes, flags, nullptr, &error);
    std::vector<KeptItem> found;
    for (GList* node = items; node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        GHashTable* held = secret_item_get_attributes(item);
        const auto* heldAccount = static_cast<const char*>(g_hash_table_lookup(held, "account"));
        const std::string itemAccount = heldAccount != nullptr ? heldAccount : "";
        g_hash_table_unref(held);
        if (itemAccount.rfind(account, 0) != 0) continue;
        gchar* label = secret_item_get_label(item);
        SecretValue* value = secret_item_get_secret(item);
        gsize length = 0;
        const auto* bytes = value ? reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length)) : nullptr;
        found.push_back({itemAccount, label, std::vector<std::uint8_t>(bytes, bytes + length)});
        if (value) secret_value_unref(value);
        g_free(label);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return found;
}

/// An item stored by an earlier start, in a keyring that was left locked at this login.
class LockedKeyringTest : public SecretServiceStoreTest {
protected:
    void SetUp() override {
        prompter = MockPrompter::get();
        if (prompter == nullptr) GTEST_SKIP() << "no mock prompter (libgcr-base-3)";
    }
    // The daemon as the session began: unlocked, and asking no mock.
    void TearDown() override {
        if (prompter != nullptr) restartKeyring(false, nullptr);
    }

    /// Stores `key` under `account`, then locks the keyring as a new login does.
    void storedThenLocked(const char* account, const std::vector<std::uint8_t>& key) {
        restartKeyring(false, prompter);
        auto s = store(account);
        loop.run(s.write(key));
        restartKeyring(true, prompter);
    }

    MockPrompter* prompter = nullptr;
};

TEST_F(LockedKeyringTest, TheItemOfALockedCollectionIsFoundAndItsUnlockAsked) {
    const std::vector<std::uint8_t> key(32, 7);
    storedThenLocked("found locked", key);
    prompter->willUnlock();
    auto s = store("found locked");
    EXPECT_EQ(readBytes(s), key);
    EXPECT_TRUE(prompter->answeredAll()) << "no unlock was asked";
}

TEST_F(LockedKeyringTest, AKeyringLeftLockedIsToldAsLockedNeverAsMissing) {
    const std::vector<std::uint8_t> key(32, 8);
    storedThenLocked("left locked", key);
    prompter->willBeDismissed();
    KeptSecretStore kept(std::make_shared<SecretServiceStore>(store("left locked")),
                         KeptSecretStore::WhenMissing::Stop);
    auto result = loop.run(loadOrCreateIdentity(crypto, kept));
    EXPECT_TRUE(prompter->answeredAll()) << "no unlock was asked";
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result)) << toString(result);
    const auto& cause = std::get<IdentityResult::Unavailable>(result).cause;
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->kind(), SecretStoreException::Kind::Failed);
    EXPECT_THAT(cause->what(), HasSubstr(std::string(SecretServiceStore::LOCKED)));
}

// The user confirmed starting as a new device while the keyring still held the identity, locked.
TEST_F(LockedKeyringTest, StartingAsANewDeviceNeverWritesOverTheLockedItem) {
    struct Case {
        const char* name;
        bool unlocked;
    };
    const Case cases[] = {{"unlocked at the prompt", true}, {"prompt dismissed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string account = std::string("new device, ") + c.name;
        const std::vector<std::uint8_t> key(32, c.unlocked ? 9 : 10);
        storedThenLocked(account.c_str(), key);
        const core::channel::DeviceIdentity old = core::channel::DeviceIdentity::fromPrivateKey(crypto, key);
        if (c.unlocked) {
            prompter->willUnlock();
        } else {
            prompter->willBeDismissed();
        }
        KeptSecretStore kept(std::make_shared<SecretServiceStore>(store(account.c_str())),
                             KeptSecretStore::WhenMissing::MakeNew);
        auto result = loop.run(loadOrCreateIdentity(crypto, kept));
        if (c.unlocked) {
            // The identity was there all along: it is the one the start goes on with.
            ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(result)) << toString(result);
            EXPECT_FALSE(std::get<IdentityResult::Ready>(result).created);
            EXPECT_EQ(std::get<IdentityResult::Ready>(result).identity.deviceId(), old.deviceId());
        } else {
            EXPECT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result)) << toString(result);
        }
        EXPECT_TRUE(prompter->answeredAll());
        bool oldKeyThere = false;
        for (const KeptItem& item : itemsOf(account, *prompter)) oldKeyThere = oldKeyThere || item.secret == key;
        EXPECT_TRUE(oldKeyThere) << "the old key is gone";
    }
}

/// Stores `secret` as our item of `account` in the keyring's session collection, which is open
/// while the default one may be locked: a keyring where new items go to another collection than the
/// one that holds ours.
void storeInSessionCollection(const char* account, const std::vector<std::uint8_t>& secret) {
    const SecretSchema schema{
        SecretServiceStore::SCHEMA.data(),
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    GError* error = nullptr;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(SecretServiceStore::DEFAULT_SERVICE.data()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
    EXPECT_TRUE(secret_service_store_sync(nullptr, &schema, attributes, SECRET_COLLECTION_SESSION,
                                          SecretServiceStore::LABEL.data(), value, nullptr, &error))
        << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
}

TEST_F(LockedKeyringTest, AWriteThatIsRefusedLeavesTheItemThereAsItWas) {
    restartKeyring(false, prompter);
    const std::vector<std::uint8_t> old(32, 11);
    const std::vector<std::uint8_t> fresh(32, 12);
    storeInSessionCollection("refused", old);
    lockDefaultCollection();
    auto s = store("refused");
    // The item there opens without a word; keeping it aside asks for the locked default collection.
    prompter->willBeDismissed();
    EXPECT_THROW(loop.run(s.write(fresh)), SecretStoreException);
    EXPECT_TRUE(prompter->answeredAll()) << "no unlock was asked";
    // Never missing, and the key still where every start looks for it.
    EXPECT_EQ(readBytes(s), old);
    const std::vector<KeptItem> items = itemsOf("refused", *prompter);
    EXPECT_TRUE(std::ranges::all_of(items, [&old](const KeptItem& i) { return i.secret == old; }));
}

// Each key written over is kept, also several within one second, whose kept-aside accounts would
// be the same.
TEST_F(SecretServiceStoreTest, ANewKeyKeepsTheKeyThereAside) {
    auto s = store("aside");
    const std::vector<std::uint8_t> old(32, 1);
    const std::vector<std::uint8_t> middle(32, 2);
    const std::vector<std::uint8_t> fresh(32, 3);
    for (const auto* key : {&old, &middle, &fresh}) loop.run(s.write(*key));
    EXPECT_EQ(readBytes(s), fresh);

    const MockPrompter* prompter = MockPrompter::get();
    if (prompter == nullptr) GTEST_SKIP() << "no mock prompter (libgcr-base-3)";
    std::vector<std::vector<std::uint8_t>> keptAside;
    for (const KeptItem& item : itemsOf("aside", *prompter)) {
        if (item.account == "aside") continue;
        keptAside.push_back(item.secret);
        EXPECT_THAT(item.account, StartsWith("aside" + std::string(SecretServiceStore::KEPT_ASIDE_ACCOUNT)));
        EXPECT_THAT(item.label, StartsWith(std::string(SecretServiceStore::LABEL) +
                                           std::string(SecretServiceStore::KEPT_ASIDE_LABEL)));
    }
    std::ranges::sort(keptAside);
    EXPECT_EQ(keptAside, (std::vector<std::vector<std::uint8_t>>{old, middle}));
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
