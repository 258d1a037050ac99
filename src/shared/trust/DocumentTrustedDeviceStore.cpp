#include "shared/trust/DocumentTrustedDeviceStore.hpp"

#include <utility>

namespace twn::shared::trust {

using core::protocol::decodeHex;
using core::protocol::DeviceId;
using storage::Json;
using storage::JsonReader;
using storage::JsonWriter;

namespace {

DocumentTrustedDeviceStore::Stored toRow(const TrustedDevice& device) {
    return {device.id.hex(),
            device.publicKeyHex,
            device.givenName,
            device.nickname,
            device.firstSeen,
            device.lastSeen,
            device.verified,
            device.blocked,
            device.confirmedForSending,
            device.acceptAutomatically,
            device.showNotifications,
            device.platform};
}

}  // namespace

storage::JsonSerializer<std::vector<DocumentTrustedDeviceStore::Stored>> DocumentTrustedDeviceStore::serializer() {
    storage::JsonSerializer<Stored> row{
        [](const Stored& stored) {
            return JsonWriter()
                .string("id", stored.id)
                .string("publicKey", stored.publicKey)
                .string("givenName", stored.givenName)
                .optionalString("nickname", stored.nickname)
                .integer("firstSeen", stored.firstSeen)
                .integer("lastSeen", stored.lastSeen)
                .boolean("verified", stored.verified, false)
                .boolean("blocked", stored.blocked, false)
                .boolean("confirmedForSending", stored.confirmedForSending, false)
                .boolean("acceptAutomatically", stored.acceptAutomatically, false)
                .boolean("showNotifications", stored.showNotifications, false)
                .optionalString("platform", stored.platform)
                .take();
        },
        [](const Json& value) {
            const JsonReader row(value);
            Stored stored;
            stored.id = row.string("id");
            stored.publicKey = row.string("publicKey");
            stored.givenName = row.string("givenName");
            stored.nickname = row.optionalString("nickname");
            stored.firstSeen = row.integer("firstSeen");
            stored.lastSeen = row.integer("lastSeen");
            stored.verified = row.boolean("verified", false);
            stored.blocked = row.boolean("blocked", false);
            stored.confirmedForSending = row.boolean("confirmedForSending", false);
            stored.acceptAutomatically = row.boolean("acceptAutomatically", false);
            stored.showNotifications = row.boolean("showNotifications", false);
            stored.platform = row.optionalString("platform");
            return stored;
        },
    };
    return storage::listSerializer(std::move(row));
}

DocumentTrustedDeviceStore::DocumentTrustedDeviceStore(storage::DocumentStore& documents,
                                                       const core::crypto::CryptoProvider& crypto,
                                                       storage::DocumentWrites& writes)
    : crypto_(crypto), document_(documents, std::string(DOCUMENT_NAME), serializer(), {}, writes) {}

std::optional<TrustedDevice> DocumentTrustedDeviceStore::toDevice(const Stored& row) const {
    auto id = DeviceId::parse(row.id);
    if (!id) return std::nullopt;
    const auto key = decodeHex(row.publicKey);
    if (!key || key->size() != PUBLIC_KEY_SIZE) return std::nullopt;
    if (DeviceId::fromDigest(core::crypto::sha256(crypto_, *key)) != *id) return std::nullopt;
    // A permission that the row may not carry is dropped, whatever a hand edit wrote.
    TrustedDevice device{std::move(*id),
                         row.publicKey,
                         row.givenName,
                         row.nickname,
                         row.firstSeen,
                         row.lastSeen,
                         row.verified,
                         row.blocked,
                         row.confirmedForSending && !row.blocked,
                         row.acceptAutomatically && row.verified && !row.blocked,
                         row.showNotifications && row.verified && !row.blocked,
                         TrustedDevice::cleanPlatform(row.platform)};
    return device;
}

asio::awaitable<void> DocumentTrustedDeviceStore::loaded() {
    if (cache_) co_return;
    const std::vector<Stored> rows = co_await document_.load();
    Cache cache;
    for (const auto& row : rows) {
        if (auto device = toDevice(row)) {
            DeviceId id = device->id;
            cache.put(std::move(id), std::move(*device));
        }
    }
    cache_ = std::move(cache);
}

asio::awaitable<void> DocumentTrustedDeviceStore::rewrite() {
    std::vector<Stored> rows;
    rows.reserve(cache_->size());
    for (const auto& [id, device] : cache_->entries()) rows.push_back(toRow(device));
    co_await document_.save(rows);
}

asio::awaitable<std::vector<TrustedDevice>> DocumentTrustedDeviceStore::load() {
    auto guard = co_await mutex_.scopedLock();
    co_await loaded();
    co_return cache_->values();
}

asio::awaitable<void> DocumentTrustedDeviceStore::save(TrustedDevice device) {
    auto guard = co_await mutex_.scopedLock();
    co_await loaded();
    DeviceId id = device.id;
    cache_->put(std::move(id), std::move(device));
    co_await rewrite();
}

asio::awaitable<void> DocumentTrustedDeviceStore::remove(DeviceId id) {
    auto guard = co_await mutex_.scopedLock();
    co_await loaded();
    if (!cache_->erase(id)) co_return;
    co_await rewrite();
}

}  // namespace twn::shared::trust
