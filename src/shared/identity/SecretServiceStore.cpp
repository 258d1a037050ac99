#include "shared/identity/SecretServiceStore.hpp"

#include "core/async/Offload.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "shared/system/LoadedLibrary.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <libsecret/secret.h>

namespace twn::shared::identity {

using core::crypto::SecretBytes;

namespace {

// libsecret and the GLib calls that go with it, loaded on first use: most starts never reach the
// Secret Service, and GLib's start-up is a good part of a short-lived program's.
struct Api {
    decltype(&::secret_service_get_sync) secret_service_get_sync;
    decltype(&::secret_service_search_sync) secret_service_search_sync;
    decltype(&::secret_service_store_sync) secret_service_store_sync;
    decltype(&::secret_item_get_locked) secret_item_get_locked;
    decltype(&::secret_item_get_secret) secret_item_get_secret;
    decltype(&::secret_item_load_secret_sync) secret_item_load_secret_sync;
    decltype(&::secret_item_set_secret_sync) secret_item_set_secret_sync;
    decltype(&::secret_value_new) secret_value_new;
    decltype(&::secret_value_get) secret_value_get;
    decltype(&::secret_value_unref) secret_value_unref;
    decltype(&::g_error_free) g_error_free;
    decltype(&::g_object_unref) g_object_unref;
    decltype(&::g_hash_table_new_full) g_hash_table_new_full;
    decltype(&::g_hash_table_insert) g_hash_table_insert;
    decltype(&::g_hash_table_unref) g_hash_table_unref;
    decltype(&::g_list_free_full) g_list_free_full;
    decltype(&::g_strdup) g_strdup;
    decltype(&::g_str_hash) g_str_hash;
    decltype(&::g_str_equal) g_str_equal;
    decltype(&::g_free) g_free;
};

const Api& api() {
    static const Api loaded = [] {
        const system::LoadedLibrary library("libsecret-1.so.0");
        return Api{TWN_LIBRARY_FUNCTION(library, secret_service_get_sync),
                   TWN_LIBRARY_FUNCTION(library, secret_service_search_sync),
                   TWN_LIBRARY_FUNCTION(library, secret_service_store_sync),
                   TWN_LIBRARY_FUNCTION(library, secret_item_get_locked),
                   TWN_LIBRARY_FUNCTION(library, secret_item_get_secret),
                   TWN_LIBRARY_FUNCTION(library, secret_item_load_secret_sync),
                   TWN_LIBRARY_FUNCTION(library, secret_item_set_secret_sync),
                   TWN_LIBRARY_FUNCTION(library, secret_value_new),
                   TWN_LIBRARY_FUNCTION(library, secret_value_get),
                   TWN_LIBRARY_FUNCTION(library, secret_value_unref),
                   TWN_LIBRARY_FUNCTION(library, g_error_free),
                   TWN_LIBRARY_FUNCTION(library, g_object_unref),
                   TWN_LIBRARY_FUNCTION(library, g_hash_table_new_full),
                   TWN_LIBRARY_FUNCTION(library, g_hash_table_insert),
                   TWN_LIBRARY_FUNCTION(library, g_hash_table_unref),
                   TWN_LIBRARY_FUNCTION(library, g_list_free_full),
                   TWN_LIBRARY_FUNCTION(library, g_strdup),
                   TWN_LIBRARY_FUNCTION(library, g_str_hash),
                   TWN_LIBRARY_FUNCTION(library, g_str_equal),
                   TWN_LIBRARY_FUNCTION(library, g_free)};
    }();
    return loaded;
}

SecretSchema schemaWith(SecretSchemaFlags flags) {
    return SecretSchema{
        SecretServiceStore::SCHEMA.data(),
        flags,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
}

/// The schema our items are stored with.
const SecretSchema* schema() {
    static const SecretSchema schema = schemaWith(SECRET_SCHEMA_NONE);
    return &schema;
}

/// The schema our items are looked for with: by their attributes alone. A collection that was
/// loaded locked answers no search that names the schema, and its item is then neither missing nor
/// to be written over.
const SecretSchema* searchSchema() {
    static const SecretSchema schema = schemaWith(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &schema;
}

struct ErrorFree {
    void operator()(GError* e) const { api().g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { api().g_object_unref(o); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { api().g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { api().secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { api().g_list_free_full(l, api().g_object_unref); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Items = std::unique_ptr<GList, ItemListFree>;

[[noreturn]] void fail(const std::string& verb, const std::string& reason,
                       SecretStoreException::Kind kind = SecretStoreException::Kind::Failed) {
    throw SecretStoreException(kind, "cannot " + verb + " the Secret Service item: " + reason);
}

/// A service that does not answer is no locked keyring: unlocking it would not help.
Service connect(const std::string& verb) {
    constexpr auto unanswered = SecretStoreException::Kind::Unanswered;
    try {
        api();
    } catch (const system::LibraryUnavailable& e) {
        fail(verb, e.what(), unanswered);
    }
    GError* raw = nullptr;
    Service service(api().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    Error error(raw);
    if (!service) fail(verb, error ? error->message : "no Secret Service", unanswered);
    return service;
}

Attributes attributes(const std::string& service, const std::string& account) {
    Attributes table(api().g_hash_table_new_full(api().g_str_hash, api().g_str_equal, api().g_free, api().g_free));
    api().g_hash_table_insert(table.get(), api().g_strdup("service"), api().g_strdup(service.c_str()));
    api().g_hash_table_insert(table.get(), api().g_strdup("account"), api().g_strdup(account.c_str()));
    return table;
}

Items search(SecretService* service, const Attributes& query, SecretSearchFlags flags, const std::string& verb) {
    GError* raw = nullptr;
    Items items(api().secret_service_search_sync(service, searchSchema(), query.get(), flags, nullptr, &raw));
    Error error(raw);
    if (error) fail(verb, error->message);
    return items;
}

/// The item's secret; none when it has none to give.
Value secretOf(SecretItem* item) {
    Value value(api().secret_item_get_secret(item));
    if (value) return value;
    GError* raw = nullptr;
    if (!api().secret_item_load_secret_sync(item, nullptr, &raw)) {
        Error error(raw);
        return nullptr;
    }
    return Value(api().secret_item_get_secret(item));
}

/// "20261216T102000Z" and "2026-12-16 10:20 UTC" for now.
std::pair<std::string, std::string> nowStamps() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char compact[32];
    char shown[32];
    std::strftime(compact, sizeof compact, "%Y%m%dT%H%M%SZ", &utc);
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M UTC", &utc);
    return {compact, shown};
}

Value valueOf(std::span<const std::uint8_t> secret) {
    return Value(api().secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream"));
}

void store(SecretService* service, const Attributes& attributes, const std::string& label, SecretValue* value,
           const std::string& why) {
    GError* raw = nullptr;
    const gboolean stored = api().secret_service_store_sync(
        service, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &raw);
    Error error(raw);
    if (!stored) fail("write", why + (error ? error->message : "not stored"));
}

/// How many accounts a keep-aside tries when others of the same second are taken.
constexpr int MAX_ASIDE_ACCOUNTS = 100;

/// The attributes of `account`, or of the first of "account-2", "account-3"… that no item has: a
/// store replaces the item of the same attributes, and an item kept aside must never be.
Attributes freeAccount(SecretService* service, const std::string& serviceName, const std::string& account) {
    for (int n = 1; n <= MAX_ASIDE_ACCOUNTS; ++n) {
        Attributes candidate = attributes(serviceName, n == 1 ? account : account + "-" + std::to_string(n));
        if (!search(service, candidate, SECRET_SEARCH_ALL, "write")) return candidate;
    }
    fail("write", "no free account to keep the item there aside under");
}

/// The items under the live account whose secret is not `secret`: each is kept aside first, as a
/// copy under an account and a label of its own, since it may hold the identity that other devices
/// trust. Only then does the new secret take its place, in one change of the item itself, so that a
/// write that fails anywhere (a keyring that stays locked, a dismissed prompt) leaves the live item
/// as it was.
std::vector<SecretItem*> keptAside(SecretService* service, const Items& items, const std::string& serviceName,
                                   const std::string& account, std::span<const std::uint8_t> secret) {
    std::vector<SecretItem*> replaced;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (api().secret_item_get_locked(item))
            fail("write", "an item is there, and " + std::string(SecretServiceStore::LOCKED));
        Value value = secretOf(item);
        // What cannot be read cannot be kept, and so is not written over either.
        if (!value) fail("write", "the item there gives no secret to keep aside");
        gsize length = 0;
        const gchar* bytes = api().secret_value_get(value.get(), &length);
        const std::span<const std::uint8_t> held(reinterpret_cast<const std::uint8_t*>(bytes), length);
        if (std::ranges::equal(held, secret)) continue;
        const auto [compact, shown] = nowStamps();
        const std::string asideAccount = account + std::string(SecretServiceStore::KEPT_ASIDE_ACCOUNT) + compact;
        store(service, freeAccount(service, serviceName, asideAccount), SecretServiceStore::keptAsideLabel(shown),
              value.get(), "the item there cannot be kept aside: ");
        replaced.push_back(item);
    }
    return replaced;
}

}  // namespace

std::optional<SecretBytes> SecretServiceStore::readNow() const {
    Service service = connect("read");
    Attributes query = attributes(service_, account_);
    // Unlocking may ask the user (a locked keyring); the secrets come with the answer.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    Items items = search(service.get(), query, flags, "read");
    if (!items) return std::nullopt;
    auto* item = static_cast<SecretItem*>(items->data);
    if (api().secret_item_get_locked(item)) fail("read", std::string(LOCKED));
    Value value = secretOf(item);
    if (!value) fail("read", "no secret");
    gsize length = 0;
    const gchar* bytes = api().secret_value_get(value.get(), &length);
    return SecretBytes::copyOf({reinterpret_cast<const std::uint8_t*>(bytes), length});
}

std::string SecretServiceStore::keptAsideLabel(std::string_view when) {
    return std::string(LABEL) + std::string(KEPT_ASIDE_LABEL) + std::string(when);
}

void SecretServiceStore::writeNow(std::span<const std::uint8_t> secret) const {
    Service service = connect("write");
    const Attributes live = attributes(service_, account_);
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    const Items items = search(service.get(), live, flags, "write");
    const Value value = valueOf(secret);
    if (!items) return store(service.get(), live, std::string(LABEL), value.get(), "");
    for (SecretItem* item : keptAside(service.get(), items, service_, account_, secret)) {
        GError* raw = nullptr;
        const gboolean changed = api().secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
        Error error(raw);
        if (!changed) fail("write", error ? error->message : "not stored");
    }
}

bool SecretServiceStore::answers() {
    try {
        api();
    } catch (const system::LibraryUnavailable&) {
        return false;
    }
    GError* error = nullptr;
    SecretService* service = api().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    const bool answered = service != nullptr && error == nullptr;
    if (error != nullptr) api().g_error_free(error);
    if (service != nullptr) api().g_object_unref(service);
    return answered;
}

asio::awaitable<std::optional<SecretBytes>> SecretServiceStore::read() {
    auto work = [this] { return readNow(); };
    co_return co_await core::async::offload(io_, std::move(work));
}

asio::awaitable<void> SecretServiceStore::write(std::span<const std::uint8_t> secret) {
    auto work = [this, secret] { writeNow(secret); };
    co_await core::async::offload(io_, std::move(work));
}

}  // namespace twn::shared::identity
