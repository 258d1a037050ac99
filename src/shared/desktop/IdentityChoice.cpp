#include "shared/desktop/IdentityChoice.hpp"

#include "shared/desktop/FolderPaths.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"

#include <exception>
#include <optional>

#include <unistd.h>

namespace twn::shared::desktop {

using files::PosixFiles;
using identity::SecretStoreException;

namespace {

std::string_view wordOf(IdentityChoice::Kind kind) {
    return kind == IdentityChoice::Kind::SecretService ? IdentityChoice::SECRET_SERVICE_WORD
                                                       : IdentityChoice::FILE_WORD;
}

/// The recorded choice; none when there is no record.
std::optional<IdentityChoice::Kind> readRecord(const std::string& path) {
    if (!PosixFiles::examineEntry(path)) return std::nullopt;
    std::string text = PosixFiles::readAll(path);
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

/// Stands in for the store when the choice failed: every call fails with that failure.
class UnavailableStore final : public identity::SecretStore {
public:
    explicit UnavailableStore(SecretStoreException failure) : failure_(std::move(failure)) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        throw failure_;
        co_return std::nullopt;
    }
    asio::awaitable<void> write(std::span<const std::uint8_t>) override {
        throw failure_;
        co_return;
    }

private:
    SecretStoreException failure_;
};

}  // namespace

IdentityChoice::Kind IdentityChoice::choose(const std::string& dataDirectory, const Probe& secretServiceAnswers) {
    const std::string record = joinPath(dataDirectory, RECORD_NAME);
    try {
        if (auto recorded = readRecord(record)) return *recorded;
        Kind kind = Kind::File;
        if (!PosixFiles::examineEntry(joinPath(dataDirectory, KEY_FILE_NAME)) && secretServiceAnswers()) {
            kind = Kind::SecretService;
        }
        recordOnce(record, kind);
        // Another process may have recorded first; its choice holds.
        if (auto recorded = readRecord(record)) return *recorded;
        throw SecretStoreException(record + " vanished after it was written");
    } catch (const files::PosixException& e) {
        throw SecretStoreException(std::string("cannot choose the store of the identity: ") + e.what(),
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
                                                                   const Probe& secretServiceAnswers) {
    try {
        return storeFor(choose(dataDirectory, secretServiceAnswers), dataDirectory, io);
    } catch (const SecretStoreException& e) {
        return std::make_unique<UnavailableStore>(e);
    }
}

bool IdentityChoice::secretServiceAnswers() {
    return identity::SecretServiceStore::answers();
}

std::string toString(IdentityChoice::Kind kind) {
    return kind == IdentityChoice::Kind::SecretService ? "SecretService" : "File";
}

}  // namespace twn::shared::desktop
