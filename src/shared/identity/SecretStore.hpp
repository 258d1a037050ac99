#pragma once
// Where the device's private key is kept between runs.

#include "core/crypto/SecretBytes.hpp"
#include "shared/identity/SecretPlace.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include <asio/awaitable.hpp>

namespace twn::shared::identity {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    /// The stored secret, or none when nothing is stored. Throws only `SecretStoreException` (or
    /// the cancellation).
    [[nodiscard]] virtual asio::awaitable<std::optional<core::crypto::SecretBytes>> read() = 0;
    /// Stores `secret` in place of what was stored; `secret` must stay valid until the call has
    /// finished. Throws only `SecretStoreException` (or the cancellation).
    [[nodiscard]] virtual asio::awaitable<void> write(std::span<const std::uint8_t> secret) = 0;
    /// Where the secret is kept; nothing known by default.
    [[nodiscard]] virtual SecretPlace place() const { return {}; }
};

}  // namespace twn::shared::identity
