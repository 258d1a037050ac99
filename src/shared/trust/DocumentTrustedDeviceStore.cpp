/*
 * Stores trusted devices as rows of a keyed JSON document, keyed by device id. rows() binds the
 * row serializer, the checked conversion from row to device, the plain conversion from device to
 * row and the id key; deviceOf exposes the same checked conversion. A row becomes a device only if
 * its id parses and its public key decodes to 32 bytes whose SHA-256 digest gives that id; its
 * permission flags are then narrowed.
 */
#include "shared/trust/DocumentTrustedDeviceStore.hpp"

#include "shared/storage/JsonFields.hpp"

#include <utility>

namespace twn::shared::trust {

using core::protocol::decodeHex;
using core::protocol::DeviceId;
namespace {

// The braced values follow Stored's member order, so a change to that order must be made here as
// well; flags are written as given and narrowed only when read back.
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

// Each JSON key names the member it fills; the same serializer backs both serializer() and the
// keyed document.
storage::JsonSerializer<DocumentTrustedDeviceStore::Stored> rowSerializer() {
    using Stored = DocumentTrustedDeviceStore::Stored;
    return storage::objectSerializer<Stored>({
        storage::field("id", &Stored::id),
        storage::field("publicKey", &Stored::publicKey),
        storage::field("givenName", &Stored::givenName),
        storage::field("nickname", &Stored::nickname),
        storage::field("firstSeen", &Stored::firstSeen),
        storage::field("lastSeen", &Stored::lastSeen),
        storage::defaultedField("verified", &Stored::verified),
        storage::defaultedField("blocked", &Stored::blocked),
        storage::defaultedField("confirmedForSending", &Stored::confirmedForSending),
        storage::defaultedField("acceptAutomatically", &Stored::acceptAutomatically),
        storage::defaultedField("showNotifications", &Stored::showNotifications),
        storage::field("platform", &Stored::platform),
    });
}

// Rejects a row at the first failed check: an id that does not parse, a key that is not hex or not
// 32 bytes, or a key whose digest gives another id, so an edited id cannot be paired with another
// device's key.
std::optional<TrustedDevice> toDevice(const core::crypto::CryptoProvider& crypto,
                                      const DocumentTrustedDeviceStore::Stored& row) {
    auto id = DeviceId::parse(row.id);
    if (!id) return std::nullopt;
    const auto key = decodeHex(row.publicKey);
    if (!key || key->size() != DocumentTrustedDeviceStore::PUBLIC_KEY_SIZE) return std::nullopt;
    if (DeviceId::fromDigest(core::crypto::sha256(crypto, *key)) != *id) return std::nullopt;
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
    // Example: a row that is verified and blocked, with all three permissions set, loads with all
    // three cleared; an unverified, unblocked row keeps only confirmedForSending. The public key
    // keeps its stored hex text.
    return device;
}

}  // namespace

storage::JsonSerializer<std::vector<DocumentTrustedDeviceStore::Stored>> DocumentTrustedDeviceStore::serializer() {
    return storage::listSerializer(rowSerializer());
}

std::optional<TrustedDevice> DocumentTrustedDeviceStore::deviceOf(const core::crypto::CryptoProvider& crypto,
                                                                  const Stored& row) {
    return toDevice(crypto, row);
}

// crypto is captured by reference, so the provider must outlive this store and its document.
DocumentTrustedDeviceStore::Document::Rows DocumentTrustedDeviceStore::rows(
    const core::crypto::CryptoProvider& crypto) {
    return {
        rowSerializer(),
        [&crypto](const Stored& row) { return toDevice(crypto, row); },
        toRow,
        [](const TrustedDevice& device) { return device.id; },
    };
}

DocumentTrustedDeviceStore::DocumentTrustedDeviceStore(storage::DocumentStore& documents,
                                                       const core::crypto::CryptoProvider& crypto,
                                                       storage::DocumentWrites& writes)
    : document_(documents, std::string(DOCUMENT_NAME), rows(crypto), writes) {}

asio::awaitable<std::vector<TrustedDevice>> DocumentTrustedDeviceStore::load() {
    co_return co_await document_.values();
}

asio::awaitable<void> DocumentTrustedDeviceStore::save(TrustedDevice device) {
    co_await document_.put(std::move(device));
}

asio::awaitable<void> DocumentTrustedDeviceStore::remove(DeviceId id) {
    co_await document_.erase(std::move(id));
}

}  // namespace twn::shared::trust
