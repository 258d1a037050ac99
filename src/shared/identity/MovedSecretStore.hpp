#pragma once
// A secret that belongs in `to` but may still be found in `from`: the first read that finds it
// only in `from` copies it into `to` (the copy in `from` stays).

#include "shared/identity/SecretStore.hpp"

#include <memory>

namespace twn::shared::identity {

class MovedSecretStore final : public SecretStore {
public:
    MovedSecretStore(std::unique_ptr<SecretStore> to, std::unique_ptr<SecretStore> from)
        : to_(std::move(to)), from_(std::move(from)) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override;
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override;
    [[nodiscard]] SecretPlace place() const override { return to_->place(); }

private:
    std::unique_ptr<SecretStore> to_;
    std::unique_ptr<SecretStore> from_;
};

}  // namespace twn::shared::identity
