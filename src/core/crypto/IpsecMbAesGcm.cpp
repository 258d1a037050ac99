#include "core/crypto/IpsecMbAesGcm.hpp"

#include "core/crypto/SecretBytes.hpp"

#include <stdexcept>

#ifdef TWN_HAVE_IPSEC_MB

#include <intel-ipsec-mb.h>
#include <openssl/crypto.h>

#include <memory>
#include <new>
#include <string>

namespace twn::core::crypto {
namespace {

constexpr std::size_t KEY_SIZE = 32;
// The library's vector code loads the key schedule with aligned moves; its header promises the
// alignment only to builds that define its platform macro, so the schedule is aligned here.
constexpr std::size_t KEY_DATA_ALIGNMENT = 64;
// Stands in for an empty input: the library's argument checks refuse null pointers.
constexpr std::uint8_t NOTHING = 0;

struct ManagerDeleter {
    void operator()(IMB_MGR* manager) const noexcept { free_mb_mgr(manager); }
};
using ManagerPtr = std::unique_ptr<IMB_MGR, ManagerDeleter>;

[[noreturn]] void libraryFailure(const char* call, int error) {
    throw std::runtime_error(std::string("ipsec-mb failure in ") + call + ": " + imb_get_strerror(error));
}

void check(IMB_MGR* manager, const char* call) {
    if (const int error = imb_get_errno(manager); error != 0) libraryFailure(call, error);
}

struct Made {
    ManagerPtr manager;
    IMB_ARCH arch = IMB_ARCH_NONE;
};

Made makeManager() {
    Made made{ManagerPtr(alloc_mb_mgr(0))};
    if (!made.manager) throw std::bad_alloc();
    init_mb_mgr_auto(made.manager.get(), &made.arch);
    check(made.manager.get(), "init_mb_mgr_auto");
    return made;
}

// The library keeps per-call state in its manager, so no two threads may share one. Every thread
// picks the same code path on the same CPU, so a key schedule made on one thread serves all.
// Making one runs the library's self-tests, a few milliseconds, so each thread makes one only.
const Made& threadMade() {
    thread_local const Made made = makeManager();
    return made;
}

IMB_MGR* threadManager() {
    return threadMade().manager.get();
}

const std::uint8_t* orNothing(std::span<const std::uint8_t> bytes) {
    return bytes.empty() ? &NOTHING : bytes.data();
}

// The per-message state holds key stream and the hash of the text so far.
class WipedContext {
public:
    WipedContext() = default;
    WipedContext(const WipedContext&) = delete;
    WipedContext& operator=(const WipedContext&) = delete;
    ~WipedContext() { secureWipe({reinterpret_cast<std::uint8_t*>(&context_), sizeof context_}); }
    gcm_context_data* get() { return &context_; }

private:
    gcm_context_data context_{};
};

class IpsecMbAesGcm final : public AesGcm {
public:
    explicit IpsecMbAesGcm(std::span<const std::uint8_t> key)
        : keyStorage_(sizeof(gcm_key_data) + KEY_DATA_ALIGNMENT), keyData_(placeKeyData(keyStorage_)) {
        IMB_MGR* manager = threadManager();
        IMB_AES256_GCM_PRE(manager, key.data(), keyData_);
        check(manager, "aes_gcm_pre_256");
    }

private:
    void sealChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                     std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) override {
        IMB_MGR* manager = threadManager();
        WipedContext context;
        IMB_AES256_GCM_ENC(manager, keyData_, context.get(), out.data(), orNothing(plaintext), plaintext.size(),
                           nonce.data(), orNothing(associatedData), associatedData.size(),
                           out.data() + plaintext.size(), TAG_SIZE);
        check(manager, "aes_gcm_enc_256");
    }

    bool openChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                     std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                     std::span<std::uint8_t> out) override {
        IMB_MGR* manager = threadManager();
        WipedContext context;
        std::uint8_t computedTag[TAG_SIZE];
        std::uint8_t noOutput = 0;
        // Decrypting in place stops at the end of the ciphertext, so the received tag stays intact.
        IMB_AES256_GCM_DEC(manager, keyData_, context.get(), out.empty() ? &noOutput : out.data(),
                           orNothing(ciphertext), ciphertext.size(), nonce.data(), orNothing(associatedData),
                           associatedData.size(), computedTag, TAG_SIZE);
        check(manager, "aes_gcm_dec_256");
        // The library gives the tag and leaves the comparison to the caller; a comparison that stops
        // at the first difference would tell a forger how much of the tag is right.
        const bool authentic = CRYPTO_memcmp(computedTag, tag.data(), TAG_SIZE) == 0;
        // For a forged text this is the tag that would have passed.
        secureWipe(computedTag);
        return authentic;
    }

    static gcm_key_data* placeKeyData(SecretBytes& storage) {
        void* start = storage.data();
        std::size_t space = storage.size();
        void* aligned = std::align(KEY_DATA_ALIGNMENT, sizeof(gcm_key_data), start, space);
        return ::new (aligned) gcm_key_data;
    }

    // The expanded key and the hash key powers are as secret as the key; SecretBytes wipes them.
    SecretBytes keyStorage_;
    gcm_key_data* keyData_;
};

}  // namespace

bool ipsecMbAesGcmBuiltIn() noexcept {
    return true;
}

bool ipsecMbAesGcmFastOnThisCpu() {
    static const bool fast = [] {
        constexpr std::uint64_t NEEDED = IMB_FEATURE_AVX512_SKX | IMB_FEATURE_VAES | IMB_FEATURE_VPCLMULQDQ;
        // The calling thread keeps the manager it looks at: it is usually the one that seals next.
        const Made& made = threadMade();
        return made.arch == IMB_ARCH_AVX512 && (made.manager->features & NEEDED) == NEEDED;
    }();
    return fast;
}

std::unique_ptr<AesGcm> makeIpsecMbAesGcm(std::span<const std::uint8_t> key) {
    if (key.size() != KEY_SIZE) throw std::invalid_argument("key must be 32 bytes");
    return std::make_unique<IpsecMbAesGcm>(key);
}

}  // namespace twn::core::crypto

#else

namespace twn::core::crypto {

bool ipsecMbAesGcmBuiltIn() noexcept {
    return false;
}

bool ipsecMbAesGcmFastOnThisCpu() {
    return false;
}

std::unique_ptr<AesGcm> makeIpsecMbAesGcm(std::span<const std::uint8_t> /*key*/) {
    throw std::logic_error("built without libipsec-mb");
}

}  // namespace twn::core::crypto

#endif
