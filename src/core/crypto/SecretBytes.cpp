/*
 * Keeps secret bytes in one heap buffer and cleanses them with OPENSSL_cleanse before that buffer
 * goes, whether on move-assignment or destruction. Each wipe of a non-empty buffer reports the
 * overwritten span to one process-wide observer. The observer sits in an atomic so a test can swap
 * it while other threads wipe.
 */
#include "core/crypto/SecretBytes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace twn::core::crypto {
namespace {

std::atomic<SecretBytes::WipeObserver*> wipeObserver{nullptr};

}  // namespace

// Size zero allocates nothing, so an empty secret has a null buffer and wipe returns at once.
SecretBytes::SecretBytes(std::size_t size)
    : bytes_(size == 0 ? nullptr : std::make_unique<std::uint8_t[]>(size)), size_(size) {}

SecretBytes SecretBytes::copyOf(std::span<const std::uint8_t> bytes) {
    SecretBytes secret(bytes.size());
    std::copy(bytes.begin(), bytes.end(), secret.begin());
    return secret;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Self-assignment is skipped because release would wipe and free the very buffer about to be
    // taken over.
    if (this != &other) {
        release();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    release();
}

void SecretBytes::wipe() noexcept {
    if (!bytes_) return;
    OPENSSL_cleanse(bytes_.get(), size_);
    if (auto* observer = wipeObserver.load(std::memory_order_acquire)) {
        observer->wiped(span());
    }
}

void SecretBytes::release() noexcept {
    wipe();
    bytes_.reset();
    size_ = 0;
}

void secureWipe(std::span<std::uint8_t> bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretBytes::WipeObserver* SecretBytes::setWipeObserver(WipeObserver* observer) noexcept {
    return wipeObserver.exchange(observer, std::memory_order_acq_rel);
}

}  // namespace twn::core::crypto
