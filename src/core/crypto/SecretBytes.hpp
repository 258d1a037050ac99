#pragma once
// A fixed-size buffer for secret bytes (private keys, shared secrets, chaining and transport keys).
// It overwrites its bytes with zeros when wiped and always before its memory is released; it cannot
// be copied, and moving it hands over the one buffer, so no stray copy of the secret is left behind.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace twn::core::crypto {

class SecretBytes {
public:
    /// Told of every wipe, after the bytes were overwritten and before the memory can be released.
    /// Tests install one to see that secrets are wiped; it must be callable from any thread.
    class WipeObserver {
    public:
        /// `wiped` is the buffer just overwritten; its address identifies the secret across moves.
        virtual void wiped(std::span<const std::uint8_t> wiped) noexcept = 0;

    protected:
        ~WipeObserver() = default;
    };

    /// An empty secret (no buffer).
    SecretBytes() noexcept = default;
    /// `size` zero bytes.
    explicit SecretBytes(std::size_t size);
    /// A secret holding a copy of `bytes`.
    [[nodiscard]] static SecretBytes copyOf(std::span<const std::uint8_t> bytes);

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    /// Takes over `other`'s buffer; `other` is left empty.
    SecretBytes(SecretBytes&& other) noexcept;
    /// Wipes and releases this buffer, then takes over `other`'s.
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    /// Overwrites every byte with zero; the size stays.
    void wipe() noexcept;

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::uint8_t* data() noexcept { return bytes_.get(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.get(); }
    [[nodiscard]] std::uint8_t* begin() noexcept { return data(); }
    [[nodiscard]] std::uint8_t* end() noexcept { return data() + size_; }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return data(); }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return data() + size_; }
    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {data(), size_}; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {data(), size_}; }

    /// Installs `observer` for the whole process (nullptr removes it) and returns the one it replaces.
    /// A test hook; the program never installs one.
    static WipeObserver* setWipeObserver(WipeObserver* observer) noexcept;

private:
    void release() noexcept;

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

/// Overwrites `bytes` with zeros in a way the compiler cannot drop, for secrets held outside a
/// `SecretBytes` (a caller's buffer of failed plaintext). Tells no observer.
void secureWipe(std::span<std::uint8_t> bytes) noexcept;

}  // namespace twn::core::crypto
