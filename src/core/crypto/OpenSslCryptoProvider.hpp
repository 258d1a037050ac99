#pragma once
// The crypto provider of this build, over OpenSSL 3, with AES-256-GCM from libipsec-mb where the CPU
// runs that faster. The algorithm handles are looked up once when it is made and only read
// afterwards, so one instance serves every thread. Which AES-256-GCM the CPU gets is settled on the
// first key: a process that never opens a channel never starts the second library.

#include "core/crypto/CryptoProvider.hpp"

#include <memory>
#include <optional>

namespace twn::core::crypto {

/// Where a provider's AES-256-GCM comes from; every other primitive is OpenSSL's.
enum class AesGcmImplementation { openSsl, ipsecMb };

/// The environment variable that, set to "openssl", keeps AES-256-GCM on OpenSSL: a user's way to
/// rule the second implementation out.
inline constexpr char AES_GCM_SETTING[] = "TWN_CRYPTO";

/// ipsecMb when this build has it and the CPU has its fast path, unless `setting` (the value of
/// AES_GCM_SETTING, or null when unset) is "openssl".
[[nodiscard]] AesGcmImplementation chooseAesGcmImplementation(const char* setting);

class OpenSslCryptoProvider final : public CryptoProvider {
public:
    /// Looks up the algorithms, AES-256-GCM as `chooseAesGcmImplementation` picks it from the
    /// environment; throws std::runtime_error when the library lacks one.
    OpenSslCryptoProvider();
    /// As above with AES-256-GCM from `aesGcm`; ipsecMb in a build without it throws std::logic_error.
    explicit OpenSslCryptoProvider(AesGcmImplementation aesGcm);
    ~OpenSslCryptoProvider() override;
    OpenSslCryptoProvider(const OpenSslCryptoProvider&) = delete;
    OpenSslCryptoProvider& operator=(const OpenSslCryptoProvider&) = delete;

    [[nodiscard]] AesGcmImplementation aesGcmImplementation() const;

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
    explicit OpenSslCryptoProvider(std::optional<AesGcmImplementation> aesGcm);

    std::unique_ptr<const Handles> handles_;
    /// Empty: chosen by the CPU when first asked.
    std::optional<AesGcmImplementation> aesGcmImplementation_;
};

/// The process's one provider, made on first use and kept until exit.
[[nodiscard]] const CryptoProvider& platformCryptoProvider();

}  // namespace twn::core::crypto
