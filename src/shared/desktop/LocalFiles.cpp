/*
 * Prepares the desktop data and download folders. It turns file-system failures into
 * std::runtime_error messages that name the folder and the system's words for the error number.
 */
#include "shared/desktop/LocalFiles.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "shared/files/PosixException.hpp"

#include <cerrno>
#include <stdexcept>
#include <string_view>

#include <sys/stat.h>

namespace twn::shared::desktop {

namespace {

std::runtime_error cannotUse(std::string_view what, const std::string& folder, int errorNumber) {
    return std::runtime_error("Tarnwick cannot use the " + std::string(what) + " " + folder + ": " +
                              systemReason(errorNumber));
}

}  // namespace

std::string systemReason(int errorNumber) {
    return files::PosixException::reason(errorNumber);
}

void prepareDataFolder(const std::string& dataDirectory) {
    try {
        DataFolder::prepare(dataDirectory);
    } catch (const files::PosixException& failure) {
        throw cannotUse("data folder", dataDirectory, failure.errorNumber());
    }
    // DataFolder::prepare leaves folders that exist as they are.
    struct stat facts {};
    if (::stat(dataDirectory.c_str(), &facts) != 0) throw cannotUse("data folder", dataDirectory, errno);
    // With the group and other bits all clear there is nothing to narrow. For example, a mode of
    // 0755 gives 0755 & 077 = 055, so chmod receives 0755 & 0700 = 0700.
    if ((facts.st_mode & 077) == 0) return;
    if (::chmod(dataDirectory.c_str(), facts.st_mode & 0700) != 0) {
        throw cannotUse("data folder", dataDirectory, errno);
    }
}

void prepareDownloadFolder(const std::string& receivedFiles, const std::string& partials) {
    try {
        DownloadFolder::prepare(receivedFiles);
        // Already made by prepare when it is the download folder's own; a caller may name another.
        files::PosixFiles::createDirectory(partials);
    } catch (const files::PosixException& failure) {
        // A failure in either step is reported under the download folder's name, even when the
        // partials folder is the one that failed.
        throw cannotUse("download folder", receivedFiles, failure.errorNumber());
    }
}

}  // namespace twn::shared::desktop
