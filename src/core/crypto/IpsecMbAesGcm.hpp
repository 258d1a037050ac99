#pragma once
// AES-256-GCM on libipsec-mb, the second implementation behind the crypto provider: on a CPU with
// AVX-512 and vector AES it seals several times faster than OpenSSL 3.0, which lacks that path.
// Builds without the library keep the functions but report it missing.

#include "core/crypto/AesGcm.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace twn::core::crypto {

/// Whether this build has the library, so `makeIpsecMbAesGcm` works on this machine at all.
[[nodiscard]] bool ipsecMbAesGcmBuiltIn() noexcept;

/// Whether the library's fast path runs on this CPU (AVX-512 with VAES and VPCLMULQDQ), which is
/// what makes it worth choosing over OpenSSL; decided once per process.
[[nodiscard]] bool ipsecMbAesGcmFastOnThisCpu();

/// AES-256-GCM under a copy of `key`, its key schedule made here once. Each thread that uses one
/// gets its own library manager, kept until the thread ends. A key that is not 32 bytes throws
/// std::invalid_argument("key must be 32 bytes"); a build without the library throws std::logic_error.
[[nodiscard]] std::unique_ptr<AesGcm> makeIpsecMbAesGcm(std::span<const std::uint8_t> key);

}  // namespace twn::core::crypto
