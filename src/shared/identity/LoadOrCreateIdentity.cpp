/*
 * Loads the device identity from the store, or generates a key, writes it and accepts it only
 * after the same bytes read back. Store failures become Unavailable results, and each copy of a
 * private key is wiped once used.
 */
#include "shared/identity/LoadOrCreateIdentity.hpp"

#include <algorithm>
#include <exception>

namespace twn::shared::identity {

using core::channel::DeviceIdentity;
using core::crypto::SecretBytes;

namespace {

// A stored secret of any other length is treated as no key and yields Unavailable, without writing
// anything.
constexpr std::size_t KEY_SIZE = 32;

/// Writes the new key and reads it back; none when it did not come back whole.
asio::awaitable<std::optional<IdentityResult>> storeAndCheck(SecretStore& secrets, const SecretBytes& key) {
    co_await secrets.write(key.span());
    std::optional<SecretBytes> back = co_await secrets.read();
    // A read that returns nothing counts as a mismatch, as does a secret of a different length or
    // with any differing byte.
    const bool same = back && back->size() == key.size() && std::equal(key.begin(), key.end(), back->begin());
    if (back) back->wipe();
    if (!same) co_return IdentityResult(IdentityResult::Unavailable{});
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<IdentityResult> loadOrCreateIdentity(const core::crypto::CryptoProvider& crypto, SecretStore& secrets) {
    std::optional<SecretBytes> stored;
    try {
        stored = co_await secrets.read();
    } catch (const SecretStoreException& e) {
        co_return IdentityResult(IdentityResult::Unavailable{e});
    }
    if (stored) {
        // Nothing is written here, so whatever is stored stays where it is.
        if (stored->size() != KEY_SIZE) co_return IdentityResult(IdentityResult::Unavailable{});
        DeviceIdentity identity = DeviceIdentity::fromPrivateKey(crypto, stored->span());
        stored->wipe();
        co_return IdentityResult(IdentityResult::Ready{std::move(identity), false});
    }

    DeviceIdentity::Generated generated = DeviceIdentity::generate(crypto);
    std::optional<IdentityResult> failed;
    try {
        failed = co_await storeAndCheck(secrets, generated.privateKey);
    } catch (const SecretStoreException& e) {
        failed = IdentityResult(IdentityResult::Unavailable{e});
    }
    // Reached whether the check passed, mismatched or threw, so the generated key is wiped on
    // every path.
    generated.privateKey.wipe();
    if (failed) co_return std::move(*failed);
    co_return IdentityResult(IdentityResult::Ready{std::move(generated.identity), true});
}

}  // namespace twn::shared::identity
