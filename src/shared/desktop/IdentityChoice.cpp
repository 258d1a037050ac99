#include "shared/desktop/IdentityChoice.hpp"

#include "core/async/Offload.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twn::shared::desktop {

using files::PosixFiles;
using identity::SecretStoreException;

namespace {

std::string_view wordOf(IdentityChoice::Kind kind) {
    return kind == IdentityChoice::Kind::SecretService ? IdentityChoice::SECRET_SERVICE_WORD
                                                       : IdentityChoice::FILE_WORD;
}

/// Longer than any word the record may hold.
constexpr std::int32_t RECORD_MAX_SIZE = 64;

/// The record's text; none when nothing is there. Only a regular file is read, and opening never
/// waits: a FIFO put there must not stop the start until someone writes to it.
std::optional<std::string> readRecordText(const std::string& path) {
    if (!PosixFiles::examineEntry(path)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A socket refuses to be opened.
    if (fd < 0 && errno != ENXIO) throw files::PosixException("cannot open " + path);
    PosixFiles::Descriptor file(fd, path);
    if (fd < 0 || !file.facts().isFile) {
        throw SecretStoreException(SecretStoreException::Kind::NotAKey, path + " is not a Tarnwick key");
    }
    std::uint8_t bytes[RECORD_MAX_SIZE + 1];
    std::string text;
    std::int32_t n = 0;
    while (text.size() <= static_cast<std::size_t>(RECORD_MAX_SIZE) &&
           (n = file.read(bytes, 0, RECORD_MAX_SIZE + 1)) > 0) {
        text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    return text;
}

/// The recorded choice; none when there is no record.
std::optional<IdentityChoice::Kind> readRecord(const std::string& path) {
    std::optional<std::string> read = readRecordText(path);
    if (!read) return std::nullopt;
    std::string text = std::move(*read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text == IdentityChoice::SECRET_SERVICE_WORD) return IdentityChoice::Kind::SecretService;
    if (text == IdentityChoice::FILE_WORD) return IdentityChoice::Kind::File;
    throw SecretStoreException(path + " does not name a store of the identity");
}

/// Writes the record unless one is there already: a flushed file of this process's own, linked to
/// the record's name only where that name is free, so a choice once recorded is never replaced.
void recordOnce(const std::string& path, IdentityChoice::Kind kind) {
    const std::string writing = path + "." + std::to_string(::getpid()) + std::string(PosixFiles::WRITING_SUFFIX);
    PosixFiles::deleteFile(writing);
    {
        PosixFiles::Descriptor file = PosixFiles::createNew(writing);
        const std::string text = std::string(wordOf(kind)) + "\n";
        file.writeAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        file.flush();
    }
    std::exception_ptr failure;
    try {
        (void)PosixFiles::linkNew(writing, path);
    } catch (...) {
        failure = std::current_exception();
    }
    PosixFiles::deleteFile(writing);
    if (failure) std::rethrow_exception(failure);
    PosixFiles::flushDirectory(PosixFiles::parentOf(path));
}

/// Whether what is at `path` was put there for a key: a file, or a symbolic link even if it leads
/// nowhere. Throws files::PosixException.
bool keyPutAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        throw files::PosixException("cannot examine " + path);
    }
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

/// Stands in for the store when the choice failed: every call fails with that failure.
class UnavailableStore final : public identity::SecretStore {
public:
    UnavailableStore(SecretStoreException failure, identity::SecretPlace place)
        : failure_(std::move(failure)), place_(std::move(place)) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        throw failure_;
        co_return std::nullopt;
    }
    asio::awaitable<void> write(std::span<const std::uint8_t>) override {
        throw failure_;
        co_return;
    }
    [[nodiscard]] identity::SecretPlace place() const override { return place_; }

private:
    SecretStoreException failure_;
    identity::SecretPlace place_;
};

bool sameSecret(const std::optional<core::crypto::SecretBytes>& back, std::span<const std::uint8_t> secret) {
    return back && back->size() == secret.size() && std::equal(secret.begin(), secret.end(), back->begin());
}

/// A key file whose new key is recorded as the key file's once it is written: where the setting
/// moved the identity out of the recorded keyring, or where the user starts as a new device in place
/// of something at the key's place that was never recorded.
class RecordedOnceWritten final : public identity::SecretStore {
public:
    RecordedOnceWritten(std::string dataDirectory, std::unique_ptr<identity::SecretStore> file, asio::thread_pool& io)
        : dataDirectory_(std::move(dataDirectory)), file_(std::move(file)), io_(io) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override { co_return co_await file_->read(); }
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override {
        co_await file_->write(secret);
        auto recordIt = [directory = dataDirectory_] {
            IdentityChoice::moveRecord(directory, IdentityChoice::Kind::File);
        };
        co_await core::async::offload(io_, std::move(recordIt));
    }
    [[nodiscard]] identity::SecretPlace place() const override { return file_->place(); }

private:
    std::string dataDirectory_;
    std::unique_ptr<identity::SecretStore> file_;
    asio::thread_pool& io_;
};

/// The identity's store at a first start: the keyring when there is one, the key file otherwise or
/// when the keyring does not take a new identity; the choice is recorded once the identity is found
/// or stored, and from then on only that store is used.
class FirstStartStore final : public identity::SecretStore {
public:
    FirstStartStore(std::string dataDirectory, std::unique_ptr<identity::SecretStore> keyring,
                    std::unique_ptr<identity::SecretStore> file, asio::thread_pool& io)
        : dataDirectory_(std::move(dataDirectory)), keyring_(std::move(keyring)), file_(std::move(file)), io_(io) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        if (chosen_ != nullptr) co_return co_await chosen_->read();
        // A keyring that cannot be read may hold an identity: the failure stops the start.
        const Kind kind = keyring_ ? Kind::SecretService : Kind::File;
        std::optional<core::crypto::SecretBytes> found = co_await candidate().read();
        if (found) co_await choose(kind);
        co_return found;
    }

    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override {
        if (chosen_ != nullptr) co_return co_await chosen_->write(secret);
        if (keyring_) {
            bool stored = false;
            try {
                co_await keyring_->write(secret);
                stored = sameSecret(co_await keyring_->read(), secret);
            } catch (const SecretStoreException&) {
                // No service, a dismissed prompt or a collection that stays locked: the file keeps it.
            }
            if (stored) co_return co_await choose(Kind::SecretService);
            keyring_.reset();
        }
        co_await file_->write(secret);
        co_await choose(Kind::File);
    }

    [[nodiscard]] identity::SecretPlace place() const override {
        if (chosen_ != nullptr) return chosen_->place();
        return keyring_ ? keyring_->place() : file_->place();
    }

private:
    using Kind = IdentityChoice::Kind;

    identity::SecretStore& candidate() { return keyring_ ? *keyring_ : *file_; }

    asio::awaitable<void> choose(Kind kind) {
        auto recordIt = [directory = dataDirectory_, kind] { return IdentityChoice::record(directory, kind); };
        const Kind recorded = co_await core::async::offload(io_, std::move(recordIt));
        // Another start recorded first: its choice holds, and this identity is not used.
        if (recorded != kind) {
            throw SecretStoreException("another start chose " + toString(recorded) + " for the identity");
        }
        chosen_ = kind == Kind::SecretService ? keyring_.get() : file_.get();
    }

    std::string dataDirectory_;
    std::unique_ptr<identity::SecretStore> keyring_;
    std::unique_ptr<identity::SecretStore> file_;
    asio::thread_pool& io_;
    identity::SecretStore* chosen_ = nullptr;
};

}  // namespace

std::optional<IdentityChoice::Kind> IdentityChoice::recorded(const std::string& dataDirectory) {
    const std::string path = joinPath(dataDirectory, RECORD_NAME);
    try {
        return readRecord(path);
    } catch (const files::PosixException& e) {
        throw SecretStoreException(std::string("cannot read the store of the identity: ") + e.what(),
                                   std::current_exception());
    }
}

void IdentityChoice::moveRecord(const std::string& dataDirectory, Kind kind) {
    const std::string path = joinPath(dataDirectory, RECORD_NAME);
    try {
        if (readRecord(path) == kind) return;
        const std::string text = std::string(wordOf(kind)) + "\n";
        PosixFiles::writeText(path, text);
    } catch (const files::PosixException& e) {
        throw SecretStoreException(std::string("cannot record the store of the identity: ") + e.what(),
                                   std::current_exception());
    }
}

IdentityChoice::Kind IdentityChoice::record(const std::string& dataDirectory, Kind kind) {
    const std::string path = joinPath(dataDirectory, RECORD_NAME);
    try {
        if (auto already = readRecord(path)) return *already;
        recordOnce(path, kind);
        if (auto recordedNow = readRecord(path)) return *recordedNow;
        throw SecretStoreException(path + " vanished after it was written");
    } catch (const files::PosixException& e) {
        throw SecretStoreException(std::string("cannot record the store of the identity: ") + e.what(),
                                   std::current_exception());
    }
}

std::unique_ptr<identity::SecretStore> IdentityChoice::storeFor(Kind kind, const std::string& dataDirectory,
                                                                asio::thread_pool& io) {
    if (kind == Kind::SecretService) return std::make_unique<identity::SecretServiceStore>(io);
    return std::make_unique<identity::FileSecretStore>(joinPath(dataDirectory, KEY_FILE_NAME), io);
}

std::unique_ptr<identity::SecretStore> IdentityChoice::chosenStore(const std::string& dataDirectory,
                                                                   asio::thread_pool& io,
                                                                   const Probe& secretServiceAnswers,
                                                                   MakeKeyring makeKeyring, Rules rules) {
    const std::string keyFile = joinPath(dataDirectory, KEY_FILE_NAME);
    auto keyringStore = [&] { return makeKeyring ? makeKeyring() : storeFor(Kind::SecretService, dataDirectory, io); };
    auto kept = [&](std::unique_ptr<identity::SecretStore> store) -> std::unique_ptr<identity::SecretStore> {
        return std::make_unique<identity::KeptSecretStore>(std::move(store), rules.whenMissing);
    };
    try {
        if (auto kind = recorded(dataDirectory)) {
            if (*kind == Kind::SecretService && rules.keyring) return kept(keyringStore());
            if (*kind == Kind::File) return kept(storeFor(Kind::File, dataDirectory, io));
            // The setting moved the identity out of the recorded keyring, into the key file. Once a
            // key is there the record says so, so that the file's key going missing later is told as
            // missing rather than replaced by yet another identity.
            if (keyPutAt(keyFile)) {
                moveRecord(dataDirectory, Kind::File);
                return kept(storeFor(Kind::File, dataDirectory, io));
            }
            // A new one in the file is what the user asked for.
            return std::make_unique<RecordedOnceWritten>(dataDirectory, storeFor(Kind::File, dataDirectory, io), io);
        }
        // The key file's store would make the folder; a data folder that is not there is a failure.
        if (!PosixFiles::examineEntry(dataDirectory)) {
            throw SecretStoreException("cannot choose the store of the identity: " + dataDirectory + " is missing");
        }
        // A file at the key file's place, or a link even if it leads nowhere, was put there for a key.
        if (keyPutAt(keyFile)) return kept(storeFor(record(dataDirectory, Kind::File), dataDirectory, io));
        // Anything else there (a folder) is no key that was made: reading it says why it is none,
        // unless the user said to start as a new device in its place.
        if (PosixFiles::examineEntry(keyFile)) {
            if (rules.whenMissing == identity::KeptSecretStore::WhenMissing::MakeNew) {
                return kept(
                    std::make_unique<RecordedOnceWritten>(dataDirectory, storeFor(Kind::File, dataDirectory, io), io));
            }
            return storeFor(Kind::File, dataDirectory, io);
        }
        std::unique_ptr<identity::SecretStore> keyring;
        if (rules.keyring && secretServiceAnswers()) keyring = keyringStore();
        return std::make_unique<FirstStartStore>(dataDirectory, std::move(keyring),
                                                 storeFor(Kind::File, dataDirectory, io), io);
    } catch (const files::PosixException& e) {
        const SecretStoreException failure(std::string("cannot choose the store of the identity: ") + e.what(),
                                           std::current_exception());
        return std::make_unique<UnavailableStore>(failure, identity::SecretPlace{false, keyFile});
    } catch (const SecretStoreException& e) {
        return std::make_unique<UnavailableStore>(e,
                                                  identity::SecretPlace{false, joinPath(dataDirectory, RECORD_NAME)});
    }
}

bool IdentityChoice::secretServiceAnswers() {
    return identity::SecretServiceStore::answers();
}

std::string toString(IdentityChoice::Kind kind) {
    return kind == IdentityChoice::Kind::SecretService ? "SecretService" : "File";
}

}  // namespace twn::shared::desktop
