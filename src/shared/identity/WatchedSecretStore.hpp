#pragma once
// A secret store that tells, once per call, when a read or write has not answered within its
// patience: a keyring service that holds its bus name but does not answer keeps a start waiting
// for most of a minute, and meanwhile the user is told what it waits for. The call itself goes on.

#include "core/async/Clock.hpp"
#include "shared/identity/SecretStore.hpp"

#include <functional>
#include <memory>

namespace twn::shared::identity {

class WatchedSecretStore final : public SecretStore {
public:
    /// Told, on the store's caller's executor, where the secret is kept that a call still waits for.
    using Waiting = std::function<void(const SecretPlace& place)>;

    /// `clock` must outlive the store.
    WatchedSecretStore(std::shared_ptr<SecretStore> watched, core::async::Clock& clock, core::async::Duration patience,
                       Waiting waiting)
        : watched_(std::move(watched)), clock_(clock), patience_(patience), waiting_(std::move(waiting)) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override;
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override;
    [[nodiscard]] SecretPlace place() const override { return watched_->place(); }

private:
    template <class T>
    asio::awaitable<T> watched(asio::awaitable<T> call);

    std::shared_ptr<SecretStore> watched_;
    core::async::Clock& clock_;
    core::async::Duration patience_;
    Waiting waiting_;
};

}  // namespace twn::shared::identity
