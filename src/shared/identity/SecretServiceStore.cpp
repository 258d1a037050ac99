#include "shared/identity/SecretServiceStore.hpp"

#include "core/async/Offload.hpp"
#include "shared/identity/SecretStoreException.hpp"

#include <memory>

#include <libsecret/secret.h>

namespace twn::shared::identity {

using core::crypto::SecretBytes;

namespace {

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
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Items = std::unique_ptr<GList, ItemListFree>;

[[noreturn]] void fail(const std::string& verb, const std::string& reason) {
    throw SecretStoreException("cannot " + verb + " the Secret Service item: " + reason);
}

Service connect(const std::string& verb) {
    GError* raw = nullptr;
    Service service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    Error error(raw);
    if (!service) fail(verb, error ? error->message : "no Secret Service");
    return service;
}

Attributes attributes(const std::string& service, const std::string& account) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.c_str()));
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
    Items items(secret_service_search_sync(service.get(), schema(), query.get(), flags, nullptr, &raw));
    Error error(raw);
    if (error) fail("read", error->message);
    if (!items) return std::nullopt;
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) fail("read", "it is locked");
    Value value(secret_item_get_secret(item));
    if (!value) {
        if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
            Error loadError(raw);
            fail("read", loadError ? loadError->message : "no secret");
        }
        value.reset(secret_item_get_secret(item));
    }
    if (!value) fail("read", "no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBytes::copyOf({reinterpret_cast<const std::uint8_t*>(bytes), length});
}

void SecretServiceStore::writeNow(std::span<const std::uint8_t> secret) const {
    Service service = connect("write");
    Attributes item = attributes(service_, account_);
    Value value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                                 "application/octet-stream"));
    GError* raw = nullptr;
    // Storing with equal attributes replaces the item that is there.
    const gboolean stored = secret_service_store_sync(service.get(), schema(), item.get(), SECRET_COLLECTION_DEFAULT,
                                                      LABEL.data(), value.get(), nullptr, &raw);
    Error error(raw);
    if (!stored) fail("write", error ? error->message : "not stored");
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
