#pragma once
// The crypto provider of this build, over OpenSSL 3. The algorithm handles are looked up once when
// it is made and only read afterwards, so one instance serves every thread.

#include "core/crypto/CryptoProvider.hpp"

#include <memory>

namespace twn::core::crypto {

class OpenSslCryptoProvider final : public CryptoProvider {
public:
    /// Looks up the algorithms; throws std::runtime_error when the library lacks one.
    OpenSslCryptoProvider();
    ~OpenSslCryptoProvider() override;
    OpenSslCryptoProvider(const OpenSslCryptoProvider&) = delete;
    OpenSslCryptoProvider& operator=(const OpenSslCryptoProvider&) = delete;

    [[nodiscard]] std::unique_ptr<AesGcm> aesGcm(std::span<const std::uint8_t> key) const override;
    [[nodiscard]] SecretBytes hmacSha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) const override;
    [[nodiscard]] SecretBytes randomBytes(std::size_t size) const override;
    [[nodiscard]] std::unique_ptr<Sha256> sha256() const override;
    [[nodiscard]] std::optional<SecretBytes> x25519(std::span<const std::uint8_t> privateKey,
                                                    std::span<const std::uint8_t> peerPublicKey) const override;
    [[nodiscard]] PublicKey x25519PublicKey(std::span<const std::uint8_t> privateKey) const override;
    [[nodiscard]] std::unique_ptr<X25519PrivateKey> x25519PrivateKey(
        std::span<const std::uint8_t> privateKey) const override;

private:
    struct Handles;
    std::unique_ptr<const Handles> handles_;
};

/// The process's one provider, made on first use and kept until exit.
[[nodiscard]] const CryptoProvider& platformCryptoProvider();

}  // namespace twn::core::crypto
