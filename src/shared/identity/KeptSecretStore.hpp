#pragma once
// The store of an identity that was made and kept before: finding nothing there means the identity
// is missing (a failure of kind Missing), never that a new one is to be made, because every other
// device's trust hangs on it. Only with the user's word to start as a new device does a missing
// identity, or what is there and is no key, read as nothing stored, so that a new one is made and
// kept in its place (the store's write keeps what was there aside).

#include "shared/identity/SecretStore.hpp"

#include <memory>

namespace twn::shared::identity {

class KeptSecretStore final : public SecretStore {
public:
    enum class WhenMissing {
        /// The start stops without identity and says where it was kept.
        Stop,
        /// The user confirmed: a new identity is made, also in place of what is no key.
        MakeNew,
    };

    KeptSecretStore(std::shared_ptr<SecretStore> kept, WhenMissing whenMissing)
        : kept_(std::move(kept)), whenMissing_(whenMissing) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override;
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override;
    [[nodiscard]] SecretPlace place() const override { return kept_->place(); }

    /// Why the identity kept at `place` is not there, in the store's words.
    [[nodiscard]] static std::string missingFrom(const SecretPlace& place);

private:
    std::shared_ptr<SecretStore> kept_;
    WhenMissing whenMissing_;
};

}  // namespace twn::shared::identity
