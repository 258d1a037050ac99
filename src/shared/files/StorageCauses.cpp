#include "shared/files/StorageCauses.hpp"

#include "core/admission/StorageException.hpp"
#include "shared/files/PosixException.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace twn::shared::files {

using core::admission::StorageCause;

StorageCause StorageCauses::ofError(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM:
            return StorageCause::NoPermission;
        case EROFS:
            return StorageCause::ReadOnly;
        case ENOSPC:
        case EDQUOT:
            return StorageCause::Full;
        default:
            return StorageCause::Other;
    }
}

StorageCause StorageCauses::of(const std::exception_ptr& failure) {
    if (!failure) return StorageCause::Other;
    try {
        std::rethrow_exception(failure);
    } catch (const core::admission::StorageException& storage) {
        return of(storage.cause());
    } catch (const PosixException& posix) {
        return ofError(posix.errorNumber());
    } catch (const std::system_error& system) {
        if (system.code().category() != std::generic_category() && system.code().category() != std::system_category()) {
            return StorageCause::Other;
        }
        return ofError(system.code().value());
    } catch (...) {
        return StorageCause::Other;
    }
}

std::optional<StorageCause> StorageCauses::cannotWriteIn(const std::string& path) {
    // The kernel's own check, which also answers EROFS for a file system mounted read-only. It goes
    // by the real ids, which are the effective ones of a program that is not set-user-id.
    if (::access(path.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    return ofError(errno);
}

}  // namespace twn::shared::files
