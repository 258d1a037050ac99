#pragma once
// The device identity at start-up: read the private key from the secret store, or make one,
// store it and trust it only once it reads back.

#include "core/crypto/CryptoProvider.hpp"
#include "shared/identity/IdentityResult.hpp"
#include "shared/identity/SecretStore.hpp"

#include <asio/awaitable.hpp>

namespace twn::shared::identity {

/// Never throws `SecretStoreException` (it becomes `Unavailable`); the cancellation and anything
/// else unexpected pass through. Nothing is stored or deleted when what is stored is not a key.
[[nodiscard]] asio::awaitable<IdentityResult> loadOrCreateIdentity(const core::crypto::CryptoProvider& crypto,
                                                                   SecretStore& secrets);

}  // namespace twn::shared::identity
