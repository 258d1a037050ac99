// Feeds arbitrary bytes to the decoder of every stored document. No input may crash or throw,
// and whatever decodes must write back to bytes that decode to the same value. The rows of the
// inbound transfers document also go through the store's own checks (the stored offer is read by
// the wire parser).
#include "shared/history/TransferHistory.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/storage/StoredJson.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "shared/transfer/HeldSends.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace twn::shared;

template <class T>
std::optional<T> roundTrip(const storage::JsonSerializer<T>& serializer, std::span<const std::uint8_t> bytes) {
    auto decoded = storage::decodeDocument(serializer, bytes);
    if (!decoded) return decoded;
    const auto written = storage::encodeDocument(serializer, *decoded);
    const auto again = storage::decodeDocument(serializer, written);
    if (!again || !(*again == *decoded)) __builtin_trap();
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto settingsSerializer = settings::SettingsRepository::serializer();
    static const auto historySerializer = history::TransferHistory::serializer();
    static const auto trustedSerializer = trust::DocumentTrustedDeviceStore::serializer();
    static const auto inboundSerializer = transfer::DocumentInboundRecordStore::serializer();
    static const auto heldSerializer = transfer::HeldSends::serializer();

    const std::span<const std::uint8_t> bytes(data, size);
    (void)roundTrip(settingsSerializer, bytes);
    (void)roundTrip(historySerializer, bytes);
    (void)roundTrip(trustedSerializer, bytes);
    (void)roundTrip(heldSerializer, bytes);
    if (const auto rows = roundTrip(inboundSerializer, bytes)) {
        for (const auto& row : *rows) {
            const auto record = transfer::DocumentInboundRecordStore::toRecord(row);
            if (!record) continue;
            // A record the store accepts is written so that it reads back the same.
            const auto again =
                transfer::DocumentInboundRecordStore::toRecord(transfer::DocumentInboundRecordStore::toRow(*record));
            if (!again || !(*again == *record)) __builtin_trap();
        }
    }
    return 0;
}
