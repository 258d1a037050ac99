/*
 * Gives every AES-GCM backend the same checked front. The public calls check the nonce length,
 * ranges and buffer sizes, then hand off to the private sealChecked and openChecked. Output is the
 * ciphertext followed by the 16-byte tag. A failed open zeroes the plaintext it wrote, so callers
 * never get bytes that did not authenticate.
 */
#include "core/crypto/AesGcm.hpp"

#include "core/crypto/SecretBytes.hpp"

#include <stdexcept>

namespace twn::core::crypto {
namespace {

std::span<const std::uint8_t> range(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
    // Written as length > size - offset so that offset + length cannot wrap: with 10 bytes, offset
    // 4 and length 6 pass, but length 7 throws; offset is tested first so the subtraction cannot
    // underflow.
    if (offset > bytes.size() || length > bytes.size() - offset) {
        throw std::out_of_range("range outside the bytes");
    }
    return bytes.subspan(offset, length);
}

void requireNonce(std::span<const std::uint8_t> nonce) {
    if (nonce.size() != AesGcm::NONCE_SIZE) throw std::invalid_argument("nonce must be 12 bytes");
}

}  // namespace

std::vector<std::uint8_t> AesGcm::seal(std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> associatedData,
                                       std::span<const std::uint8_t> plaintext) {
    requireNonce(nonce);
    // Sized for ciphertext plus tag; sealChecked writes the tag into the last 16 bytes.
    std::vector<std::uint8_t> sealed(plaintext.size() + TAG_SIZE);
    sealChecked(nonce, associatedData, plaintext, sealed);
    return sealed;
}

std::vector<std::uint8_t> AesGcm::seal(std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> associatedData,
                                       std::span<const std::uint8_t> plaintext, std::size_t offset,
                                       std::size_t length) {
    return seal(nonce, associatedData, range(plaintext, offset, length));
}

std::optional<std::vector<std::uint8_t>> AesGcm::open(std::span<const std::uint8_t> nonce,
                                                      std::span<const std::uint8_t> associatedData,
                                                      std::span<const std::uint8_t> sealed) {
    // Tested before the nonce, so input shorter than a tag gives none even when the nonce has the
    // wrong size.
    if (sealed.size() < TAG_SIZE) return std::nullopt;
    requireNonce(nonce);
    std::vector<std::uint8_t> plaintext(sealed.size() - TAG_SIZE);
    if (!openChecked(nonce, associatedData, sealed.first(plaintext.size()), sealed.last(TAG_SIZE), plaintext)) {
        // The buffer may hold decrypted but unauthenticated bytes, so it is zeroed before it is
        // dropped.
        secureWipe(plaintext);
        return std::nullopt;
    }
    return plaintext;
}

std::optional<std::vector<std::uint8_t>> AesGcm::open(std::span<const std::uint8_t> nonce,
                                                      std::span<const std::uint8_t> associatedData,
                                                      std::span<const std::uint8_t> sealed, std::size_t offset,
                                                      std::size_t length) {
    // A length below 16 gives none before the offset is checked, so an out-of-range offset with
    // such a length does not throw.
    if (length < TAG_SIZE) return std::nullopt;
    // A misused nonce is reported before a misused range, as by the whole-array form.
    requireNonce(nonce);
    return open(nonce, associatedData, range(sealed, offset, length));
}

void AesGcm::sealInto(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    requireNonce(nonce);
    // For example, 5 plaintext bytes need an out of exactly 21 bytes.
    if (out.size() != plaintext.size() + TAG_SIZE) {
        throw std::invalid_argument("output must be plaintext size + 16");
    }
    sealChecked(nonce, associatedData, plaintext, out);
}

bool AesGcm::openInto(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                      std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
    if (sealed.size() < TAG_SIZE) {
        // Zeroed here too, so every false result leaves out all zero.
        secureWipe(out);
        return false;
    }
    requireNonce(nonce);
    if (out.size() != sealed.size() - TAG_SIZE) throw std::invalid_argument("output must be sealed size - 16");
    if (!openChecked(nonce, associatedData, sealed.first(out.size()), sealed.last(TAG_SIZE), out)) {
        secureWipe(out);
        return false;
    }
    return true;
}

}  // namespace twn::core::crypto
