/*
 * Reads from `to` first; when it holds nothing, reads `from` and copies anything found into `to`.
 * Writes go only to `to`.
 */
#include "shared/identity/MovedSecretStore.hpp"

namespace twn::shared::identity {

asio::awaitable<std::optional<core::crypto::SecretBytes>> MovedSecretStore::read() {
    auto secret = co_await to_->read();
    if (secret) co_return secret;
    secret = co_await from_->read();
    if (!secret) co_return std::nullopt;
    // If this copy throws, read fails and the found secret is not returned.
    co_await to_->write(secret->span());
    co_return secret;
}

asio::awaitable<void> MovedSecretStore::write(std::span<const std::uint8_t> secret) {
    co_await to_->write(secret);
}

}  // namespace twn::shared::identity
