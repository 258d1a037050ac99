#pragma once
// The known devices in "trusted-devices.json". The document is read once, at the first operation;
// a row whose key does not hash to its id is dropped, and a blocked or unverified row loses the
// permissions it may not have.

#include "core/crypto/CryptoProvider.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/KeyedDocument.hpp"
#include "shared/trust/TrustedDeviceStore.hpp"

#include <optional>
#include <string_view>

namespace twn::shared::trust {

class DocumentTrustedDeviceStore final : public TrustedDeviceStore {
public:
    static constexpr std::string_view DOCUMENT_NAME = "trusted-devices.json";
    static constexpr std::size_t PUBLIC_KEY_SIZE = 32;

    /// One row of the document, as written.
    struct Stored {
        std::string id;
        std::string publicKey;
        std::string givenName;
        std::optional<std::string> nickname;
        std::int64_t firstSeen = 0;
        std::int64_t lastSeen = 0;
        bool verified = false;
        bool blocked = false;
        bool confirmedForSending = false;
        bool acceptAutomatically = false;
        bool showNotifications = false;
        std::optional<std::string> platform;
        friend bool operator==(const Stored&, const Stored&) = default;
    };
    [[nodiscard]] static storage::JsonSerializer<std::vector<Stored>> serializer();
    /// The device a row gives, as `load` reads it; none for a row that `load` drops.
    [[nodiscard]] static std::optional<TrustedDevice> deviceOf(const core::crypto::CryptoProvider& crypto,
                                                               const Stored& row);

    /// Reads nothing. `crypto` checks that each stored key hashes to its id.
    DocumentTrustedDeviceStore(storage::DocumentStore& documents, const core::crypto::CryptoProvider& crypto,
                               storage::DocumentWrites& writes);

    asio::awaitable<void> remove(core::protocol::DeviceId id) override;
    asio::awaitable<std::vector<TrustedDevice>> load() override;
    asio::awaitable<void> save(TrustedDevice device) override;

private:
    using Document = storage::KeyedDocument<core::protocol::DeviceId, TrustedDevice, Stored>;

    [[nodiscard]] static Document::Rows rows(const core::crypto::CryptoProvider& crypto);

    Document document_;
};

}  // namespace twn::shared::trust
