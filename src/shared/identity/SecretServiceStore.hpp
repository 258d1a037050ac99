#pragma once
// The secret as one item of the desktop's Secret Service (GNOME Keyring, KWallet), in the default
// collection, found by attributes of our own whether its collection is locked or not. "Nothing
// stored" means only that no item matches: an item that stays locked or cannot be read is a
// failure, never a reason to make a new key. A write never puts a new key over another one: the
// item's secret is first kept aside, a copy under an account and a label of its own, and a write
// that fails leaves the item as it was.

#include "shared/identity/SecretStore.hpp"

#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

namespace twn::shared::identity {

class SecretServiceStore final : public SecretStore {
public:
    /// The schema that our items carry.
    static constexpr std::string_view SCHEMA = "net.tarnwick.Secret";
    static constexpr std::string_view DEFAULT_SERVICE = "net.tarnwick.identity";
    static constexpr std::string_view DEFAULT_ACCOUNT = "identity.v3";
    /// The label the user sees in a keyring manager.
    static constexpr std::string_view LABEL = "Tarnwick device identity";
    /// What a kept-aside item's account adds to ours, before the time it was set aside.
    static constexpr std::string_view KEPT_ASIDE_ACCOUNT = ".kept-aside.";
    /// What a kept-aside item's label adds to LABEL, before the time it was set aside.
    static constexpr std::string_view KEPT_ASIDE_LABEL = identity::KEPT_ASIDE_LABEL;
    /// Why an item that is there cannot be read or kept aside.
    static constexpr std::string_view LOCKED = "the keyring is locked";

    /// `io` runs the blocking D-Bus calls and must outlive the store.
    SecretServiceStore(std::string service, std::string account, asio::thread_pool& io)
        : service_(std::move(service)), account_(std::move(account)), io_(io) {}
    explicit SecretServiceStore(asio::thread_pool& io)
        : SecretServiceStore(std::string(DEFAULT_SERVICE), std::string(DEFAULT_ACCOUNT), io) {}

    /// Whether a Secret Service answers on this session's bus; blocking. False where libsecret is missing.
    [[nodiscard]] static bool answers();

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override;
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override;
    [[nodiscard]] SecretPlace place() const override { return SecretPlace{true, std::string(LABEL)}; }

    /// The label of an item kept aside at `when`.
    [[nodiscard]] static std::string keptAsideLabel(std::string_view when);

private:
    std::optional<core::crypto::SecretBytes> readNow() const;
    void writeNow(std::span<const std::uint8_t> secret) const;

    std::string service_;
    std::string account_;
    asio::thread_pool& io_;
};

}  // namespace twn::shared::identity
