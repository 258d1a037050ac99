#include "core/crypto/OpenSslCryptoProvider.hpp"

#include "core/crypto/IpsecMbAesGcm.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace twn::core::crypto {
namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;

// The EVP calls take int lengths; longer input goes through in pieces of this size.
constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;
constexpr char X25519_NAME[] = "X25519";

// Failures of the library itself, never of the input: the message names the call, the error queue
// is cleared so it cannot confuse a later call on this thread.
[[noreturn]] void libraryFailure(const char* call) {
    ERR_clear_error();
    throw std::runtime_error(std::string("OpenSSL failure in ") + call);
}

void check(int result, const char* call) {
    if (result != 1) libraryFailure(call);
}

void requirePrivateKey(std::span<const std::uint8_t> privateKey) {
    if (privateKey.size() != CryptoProvider::KEY_SIZE) {
        throw std::invalid_argument("private key must be 32 bytes");
    }
}

// Importing computes the public key, which costs as much as an agreement.
PkeyPtr importPrivateKey(std::span<const std::uint8_t> privateKey) {
    PkeyPtr key(EVP_PKEY_new_raw_private_key_ex(nullptr, X25519_NAME, nullptr, privateKey.data(), privateKey.size()));
    if (!key) libraryFailure("EVP_PKEY_new_raw_private_key_ex");
    return key;
}

PublicKey publicKeyOf(EVP_PKEY* key) {
    std::array<std::uint8_t, PublicKey::SIZE> bytes{};
    std::size_t length = bytes.size();
    check(EVP_PKEY_get_raw_public_key(key, bytes.data(), &length), "EVP_PKEY_get_raw_public_key");
    if (length != bytes.size()) libraryFailure("EVP_PKEY_get_raw_public_key length");
    return PublicKey(bytes);
}

PkeyCtxPtr deriveContext(EVP_PKEY* own) {
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    if (!context) libraryFailure("EVP_PKEY_CTX_new_from_pkey");
    check(EVP_PKEY_derive_init(context.get()), "EVP_PKEY_derive_init");
    return context;
}

// The shared secret of the key in `prepared` (a derive context, not changed) and the peer's raw
// key; none for a peer key that is not 32 bytes or gives the all-zero secret (a low-order point).
std::optional<SecretBytes> agreeWith(const EVP_PKEY_CTX* prepared, std::span<const std::uint8_t> peerPublicKey) {
    if (peerPublicKey.size() != PublicKey::SIZE) return std::nullopt;
    const PkeyPtr peer(
        EVP_PKEY_new_raw_public_key_ex(nullptr, X25519_NAME, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!peer) libraryFailure("EVP_PKEY_new_raw_public_key_ex");
    // A copy per agreement: the prepared context may serve several threads at once.
    const PkeyCtxPtr context(EVP_PKEY_CTX_dup(prepared));
    if (!context) libraryFailure("EVP_PKEY_CTX_dup");
    check(EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 0), "EVP_PKEY_derive_set_peer_ex");
    SecretBytes secret(PublicKey::SIZE);
    std::size_t length = secret.size();
    // The library itself refuses an all-zero result; that, like any refusal here, comes from the peer's key.
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Looked at once after the loop, so the test takes the same time for every secret.
    std::uint8_t any = 0;
    for (const auto byte : secret) any |= byte;
    if (any == 0) return std::nullopt;
    return secret;
}

// The library's key object; freeing it clears the private key.
class OpenSslX25519Key final : public X25519PrivateKey {
public:
    explicit OpenSslX25519Key(PkeyPtr key)
        : X25519PrivateKey(publicKeyOf(key.get())), key_(std::move(key)), derive_(deriveContext(key_.get())) {}

    [[nodiscard]] std::optional<SecretBytes> agree(std::span<const std::uint8_t> peerPublicKey) const override {
        return agreeWith(derive_.get(), peerPublicKey);
    }

private:
    PkeyPtr key_;
    PkeyCtxPtr derive_;  // set up for agreements once: the set-up looks the algorithm up
};

class OpenSslSha256 final : public Sha256 {
public:
    explicit OpenSslSha256(const EVP_MD* md) : context_(EVP_MD_CTX_new()) {
        if (!context_) libraryFailure("EVP_MD_CTX_new");
        check(EVP_DigestInit_ex2(context_.get(), md, nullptr), "EVP_DigestInit_ex2");
    }

private:
    void add(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return;
        check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");
    }

    std::vector<std::uint8_t> finish() override {
        std::vector<std::uint8_t> digest(CryptoProvider::DIGEST_SIZE);
        unsigned int length = 0;
        check(EVP_DigestFinal_ex(context_.get(), digest.data(), &length), "EVP_DigestFinal_ex");
        return digest;
    }

    MdCtxPtr context_;
};

// One cipher context per direction, keyed once on first use; each message then only sets its nonce,
// which keeps the per-message cost to the cipher work itself.
class OpenSslAesGcm final : public AesGcm {
public:
    OpenSslAesGcm(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key)
        : cipher_(cipher), key_(SecretBytes::copyOf(key)) {}

private:
    void sealChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                     std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) override {
        EVP_CIPHER_CTX* context = keyed(sealer_, true);
        check(EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr), "EVP_EncryptInit_ex2");
        addAssociatedData(context, associatedData, EVP_EncryptUpdate);
        crypt(context, plaintext, out.data(), EVP_EncryptUpdate);
        int finalLength = 0;
        check(EVP_EncryptFinal_ex(context, out.data() + plaintext.size(), &finalLength), "EVP_EncryptFinal_ex");
        check(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, AesGcm::TAG_SIZE, out.data() + plaintext.size()),
              "EVP_CTRL_AEAD_GET_TAG");
    }

    bool openChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                     std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                     std::span<std::uint8_t> out) override {
        // Copied first: decrypting in place may not overwrite it, but the library wants a mutable pointer.
        std::uint8_t receivedTag[AesGcm::TAG_SIZE];
        std::copy(tag.begin(), tag.end(), receivedTag);
        EVP_CIPHER_CTX* context = keyed(opener_, false);
        check(EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr), "EVP_DecryptInit_ex2");
        addAssociatedData(context, associatedData, EVP_DecryptUpdate);
        crypt(context, ciphertext, out.data(), EVP_DecryptUpdate);
        check(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, AesGcm::TAG_SIZE, receivedTag),
              "EVP_CTRL_AEAD_SET_TAG");
        // The library compares the tags in constant time.
        int finalLength = 0;
        if (EVP_DecryptFinal_ex(context, out.data() + ciphertext.size(), &finalLength) != 1) {
            ERR_clear_error();
            return false;
        }
        return true;
    }

    using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

    EVP_CIPHER_CTX* keyed(CipherCtxPtr& context, bool encrypt) {
        if (!context) {
            CipherCtxPtr made(EVP_CIPHER_CTX_new());
            if (!made) libraryFailure("EVP_CIPHER_CTX_new");
            check(EVP_CipherInit_ex2(made.get(), cipher_, key_.data(), nullptr, encrypt ? 1 : 0, nullptr),
                  "EVP_CipherInit_ex2");
            context = std::move(made);
        }
        return context.get();
    }

    static void addAssociatedData(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> data, Update update) {
        int written = 0;
        for (std::size_t done = 0; done < data.size();) {
            const auto piece = std::min(MAX_PIECE, data.size() - done);
            check(update(context, nullptr, &written, data.data() + done, static_cast<int>(piece)), "AAD update");
            done += piece;
        }
    }

    static void crypt(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> input, std::uint8_t* out, Update update) {
        int written = 0;
        for (std::size_t done = 0; done < input.size();) {
            const auto piece = std::min(MAX_PIECE, input.size() - done);
            check(update(context, out + done, &written, input.data() + done, static_cast<int>(piece)), "cipher update");
            done += piece;
        }
    }

    const EVP_CIPHER* cipher_;
    SecretBytes key_;
    CipherCtxPtr sealer_;
    CipherCtxPtr opener_;
};

std::optional<AesGcmImplementation> settledBySetting(const char* setting) {
    if (setting && std::string_view(setting) == "openssl") return AesGcmImplementation::openSsl;
    return std::nullopt;
}

}  // namespace

struct OpenSslCryptoProvider::Handles {
    CipherPtr aesGcm;
    MdPtr sha256;
    MacPtr hmac;
    // HMAC with its digest chosen, copied for each use: choosing the digest looks it up by name.
    MacCtxPtr hmacSha256;
};

AesGcmImplementation chooseAesGcmImplementation(const char* setting) {
    if (const auto settled = settledBySetting(setting)) return *settled;
    // Where the CPU lacks the fast path the library is no faster than OpenSSL, so nothing changes there.
    return ipsecMbAesGcmBuiltIn() && ipsecMbAesGcmFastOnThisCpu() ? AesGcmImplementation::ipsecMb
                                                                  : AesGcmImplementation::openSsl;
}

OpenSslCryptoProvider::OpenSslCryptoProvider()
    : OpenSslCryptoProvider(settledBySetting(std::getenv(AES_GCM_SETTING))) {}

OpenSslCryptoProvider::OpenSslCryptoProvider(AesGcmImplementation aesGcm)
    : OpenSslCryptoProvider(std::optional<AesGcmImplementation>(aesGcm)) {}

OpenSslCryptoProvider::OpenSslCryptoProvider(std::optional<AesGcmImplementation> aesGcm)
    : aesGcmImplementation_(aesGcm) {
    if (aesGcm == AesGcmImplementation::ipsecMb && !ipsecMbAesGcmBuiltIn()) {
        throw std::logic_error("built without libipsec-mb");
    }
    auto handles = std::make_unique<Handles>();
    handles->aesGcm.reset(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    handles->sha256.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    handles->hmac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!handles->aesGcm || !handles->sha256 || !handles->hmac) libraryFailure("fetching the algorithms");
    handles->hmacSha256.reset(EVP_MAC_CTX_new(handles->hmac.get()));
    if (!handles->hmacSha256) libraryFailure("EVP_MAC_CTX_new");
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    check(EVP_MAC_CTX_set_params(handles->hmacSha256.get(), params), "EVP_MAC_CTX_set_params");
    // Checks that X25519 is there; the library caches the lookup, so the first handshake does not pay for it.
    PkeyCtxPtr x25519(EVP_PKEY_CTX_new_from_name(nullptr, X25519_NAME, nullptr));
    if (!x25519) libraryFailure("EVP_PKEY_CTX_new_from_name");
    handles_ = std::move(handles);
}

OpenSslCryptoProvider::~OpenSslCryptoProvider() = default;

AesGcmImplementation OpenSslCryptoProvider::aesGcmImplementation() const {
    // The CPU's answer is worked out once per process.
    return aesGcmImplementation_ ? *aesGcmImplementation_ : chooseAesGcmImplementation(nullptr);
}

std::unique_ptr<AesGcm> OpenSslCryptoProvider::aesGcm(std::span<const std::uint8_t> key) const {
    if (key.size() != KEY_SIZE) throw std::invalid_argument("key must be 32 bytes");
    if (aesGcmImplementation() == AesGcmImplementation::ipsecMb) return makeIpsecMbAesGcm(key);
    return std::make_unique<OpenSslAesGcm>(handles_->aesGcm.get(), key);
}

SecretBytes OpenSslCryptoProvider::hmacSha256(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> data) const {
    MacCtxPtr context(EVP_MAC_CTX_dup(handles_->hmacSha256.get()));
    if (!context) libraryFailure("EVP_MAC_CTX_dup");
    // A null key would mean "keep the previous key"; an empty key needs a valid pointer.
    const std::uint8_t noKey = 0;
    check(EVP_MAC_init(context.get(), key.empty() ? &noKey : key.data(), key.size(), nullptr), "EVP_MAC_init");
    for (std::size_t done = 0; done < data.size();) {
        const auto piece = std::min(MAX_PIECE, data.size() - done);
        check(EVP_MAC_update(context.get(), data.data() + done, piece), "EVP_MAC_update");
        done += piece;
    }
    SecretBytes mac(DIGEST_SIZE);
    std::size_t length = 0;
    check(EVP_MAC_final(context.get(), mac.data(), &length, mac.size()), "EVP_MAC_final");
    if (length != DIGEST_SIZE) libraryFailure("EVP_MAC_final length");
    return mac;
}

SecretBytes OpenSslCryptoProvider::randomBytes(std::size_t size) const {
    SecretBytes bytes(size);
    for (std::size_t done = 0; done < size;) {
        const auto piece = std::min(MAX_PIECE, size - done);
        check(RAND_bytes(bytes.data() + done, static_cast<int>(piece)), "RAND_bytes");
        done += piece;
    }
    return bytes;
}

std::unique_ptr<Sha256> OpenSslCryptoProvider::sha256() const {
    return std::make_unique<OpenSslSha256>(handles_->sha256.get());
}

std::optional<SecretBytes> OpenSslCryptoProvider::x25519(std::span<const std::uint8_t> privateKey,
                                                         std::span<const std::uint8_t> peerPublicKey) const {
    requirePrivateKey(privateKey);
    if (peerPublicKey.size() != KEY_SIZE) return std::nullopt;
    const PkeyPtr own = importPrivateKey(privateKey);
    return agreeWith(deriveContext(own.get()).get(), peerPublicKey);
}

PublicKey OpenSslCryptoProvider::x25519PublicKey(std::span<const std::uint8_t> privateKey) const {
    requirePrivateKey(privateKey);
    return publicKeyOf(importPrivateKey(privateKey).get());
}

std::unique_ptr<X25519PrivateKey> OpenSslCryptoProvider::x25519PrivateKey(
    std::span<const std::uint8_t> privateKey) const {
    requirePrivateKey(privateKey);
    return std::make_unique<OpenSslX25519Key>(importPrivateKey(privateKey));
}

const CryptoProvider& platformCryptoProvider() {
    static const OpenSslCryptoProvider provider;
    return provider;
}

}  // namespace twn::core::crypto
