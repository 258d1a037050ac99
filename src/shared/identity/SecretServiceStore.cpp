#include "shared/identity/SecretServiceStore.hpp"

#include "core/async/Offload.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "shared/system/LoadedLibrary.hpp"

#include <memory>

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

const SecretSchema* schema() {
    static const SecretSchema schema = {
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

}  // namespace

std::optional<SecretBytes> SecretServiceStore::readNow() const {
    Service service = connect("read");
    Attributes query = attributes(service_, account_);
    GError* raw = nullptr;
    // Unlocking may ask the user (a locked keyring); the secrets come with the answer.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    Items items(api().secret_service_search_sync(service.get(), schema(), query.get(), flags, nullptr, &raw));
    Error error(raw);
    if (error) fail("read", error->message);
    if (!items) return std::nullopt;
    auto* item = static_cast<SecretItem*>(items->data);
    if (api().secret_item_get_locked(item)) fail("read", "it is locked");
    Value value(api().secret_item_get_secret(item));
    if (!value) {
        if (!api().secret_item_load_secret_sync(item, nullptr, &raw)) {
            Error loadError(raw);
            fail("read", loadError ? loadError->message : "no secret");
        }
        value.reset(api().secret_item_get_secret(item));
    }
    if (!value) fail("read", "no secret");
    gsize length = 0;
    const gchar* bytes = api().secret_value_get(value.get(), &length);
    return SecretBytes::copyOf({reinterpret_cast<const std::uint8_t*>(bytes), length});
}

void SecretServiceStore::writeNow(std::span<const std::uint8_t> secret) const {
    Service service = connect("write");
    Attributes item = attributes(service_, account_);
    Value value(api().secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                       static_cast<gssize>(secret.size()), "application/octet-stream"));
    GError* raw = nullptr;
    // Storing with equal attributes replaces the item that is there.
    const gboolean stored = api().secret_service_store_sync(
        service.get(), schema(), item.get(), SECRET_COLLECTION_DEFAULT, LABEL.data(), value.get(), nullptr, &raw);
    Error error(raw);
    if (!stored) fail("write", error ? error->message : "not stored");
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
