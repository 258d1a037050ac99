/*
 * Wraps a store that once held the identity: under Stop, finding nothing becomes a Missing failure
 * naming the place; under MakeNew, a missing or non-key secret reads as nothing stored, and writes
 * pass straight through.
 */
#include "shared/identity/KeptSecretStore.hpp"

#include "core/crypto/CryptoProvider.hpp"
#include "shared/identity/SecretStoreException.hpp"

namespace twn::shared::identity {

std::string KeptSecretStore::missingFrom(const SecretPlace& place) {
    if (place.keyring) return "the keyring holds no item \u201c" + place.name + "\u201d, where the identity was kept";
    return (place.name.empty() ? std::string("the identity's file") : place.name) +
           " is missing, and the identity was kept there";
}

asio::awaitable<std::optional<core::crypto::SecretBytes>> KeptSecretStore::read() {
    using Kind = SecretStoreException::Kind;
    std::optional<core::crypto::SecretBytes> found;
    try {
        found = co_await kept_->read();
    } catch (const SecretStoreException& e) {
        // Only Missing and NotAKey are swallowed, and only under MakeNew; any other kind, or any
        // kind under Stop, reaches the caller.
        if ((e.kind() != Kind::Missing && e.kind() != Kind::NotAKey) || whenMissing_ != WhenMissing::MakeNew) throw;
    }
    // Bytes that are no key give way to a new key only with the user's word, and the store's write
    // keeps them aside.
    if (found && found->size() != core::crypto::CryptoProvider::KEY_SIZE && whenMissing_ == WhenMissing::MakeNew) {
        found->wipe();
        found.reset();
    }
    // For example, a file place with an empty name gives "the identity's file is missing, and the
    // identity was kept there".
    if (!found && whenMissing_ == WhenMissing::Stop) {
        throw SecretStoreException(SecretStoreException::Kind::Missing, missingFrom(kept_->place()));
    }
    co_return found;
}

asio::awaitable<void> KeptSecretStore::write(std::span<const std::uint8_t> secret) {
    co_await kept_->write(secret);
}

}  // namespace twn::shared::identity
