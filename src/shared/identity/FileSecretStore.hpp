#pragma once
// The secret in a file of its own: the raw bytes, mode 0600, in a folder made with mode 0700,
// replaced whole through a flushed sibling ".writing" file so it holds the old or the new secret;
// what was there is renamed aside beside it, never deleted.

#include "shared/identity/SecretStore.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

namespace twn::shared::identity {

class FileSecretStore final : public SecretStore {
public:
    /// The largest file read as a secret; a longer one is not a key.
    static constexpr std::size_t MAX_SIZE = 4096;
    static constexpr std::string_view WRITING_SUFFIX = ".writing";
    /// What a write finds in its place is renamed beside it, to its name with this and the time
    /// (UTC) it was set aside: "identity.key.kept-aside.20261216T102000Z".
    static constexpr std::string_view KEPT_ASIDE_SUFFIX = KEPT_ASIDE_FILE_SUFFIX;

    /// `io` runs the file work and must outlive the store.
    FileSecretStore(std::string path, asio::thread_pool& io) : path_(std::move(path)), io_(io) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override;
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override;

    /// The path, and where its symbolic link leads once a read or write has followed one.
    [[nodiscard]] SecretPlace place() const override;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::optional<core::crypto::SecretBytes> readNow() const;
    /// Only a regular file of at most MAX_SIZE bytes may hold a key.
    [[noreturn]] void notAKey(const std::string& prefix) const;
    void noteWhereLinkLeads(const std::string& prefix) const;
    void noteLinkEnd(const std::string& end) const;
    /// Where what was at a key's place went: a second name of it, or its one name moved.
    struct Aside {
        std::string name;
        bool linked = false;
    };
    /// Gives whatever is at `place` a free name beside it; none when nothing is there.
    static std::optional<Aside> keepAside(const std::string& place, const std::string& prefix);
    /// Undoes `keepAside` after a write that did not take the place.
    static void putBack(const Aside& aside, const std::string& place) noexcept;
    void writeNow(std::span<const std::uint8_t> secret) const;

    std::string path_;
    asio::thread_pool& io_;
    mutable std::mutex mutex_;
    /// Found on the I/O pool, told by `place` on any thread.
    mutable std::string linkedTo_;
};

}  // namespace twn::shared::identity
