/*
 * Builds an AppSetup from a Configuration, either for the receiving application or for a share
 * session, and chooses where the identity key is kept. The factories only work out paths.
 * prepareFolders does the disk work: first the data folder, which is made and then narrowed to the
 * owner, and then, for the App role, the download folder and its partials folder. Each filesystem
 * failure becomes a std::runtime_error that names the folder and the errno reason, so the launcher
 * can show it to the user unchanged.
 */
#include "ui/AppSetup.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/desktop/IdentityChoice.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/files/PosixFiles.hpp"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace twn::ui {

namespace {

using shared::desktop::joinPath;

AppSetup::Identity setupIdentity(const Places& places) {
    // When the places keep the identity in the keychain the setup takes Remembered; otherwise it
    // takes a File at KEY_FILE_NAME inside the data folder.
    if (places.identityInKeychain()) return AppSetup::Remembered{};
    return AppSetup::File{joinPath(places.container(), shared::desktop::IdentityChoice::KEY_FILE_NAME)};
}

// This returns the error rather than throwing it, so callers write "throw setupCannotUse(...)" and
// the message reads "Tarnwick cannot use the data folder /some/path: <reason>".
std::runtime_error setupCannotUse(std::string_view what, const std::string& folder, int errorNumber) {
    return std::runtime_error("Tarnwick cannot use the " + std::string(what) + " " + folder + ": " +
                              shared::files::PosixException::reason(errorNumber));
}

/// A data folder made by an older version, by hand or under a wide umask may let others in;
/// DataFolder::prepare leaves folders that exist as they are.
void setupNarrow(const std::string& folder) {
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) != 0) throw setupCannotUse("data folder", folder, errno);
    // The mask 077 holds the group and other bits, so a folder that is already private costs no
    // chmod.
    if ((facts.st_mode & 077) == 0) return;
    // Only the owner's bits are kept, which also drops the file-type bits of st_mode: mode 0755
    // becomes 0700 and 0750 becomes 0700.
    if (::chmod(folder.c_str(), facts.st_mode & 0700) != 0) throw setupCannotUse("data folder", folder, errno);
}

}  // namespace

AppSetup AppSetup::forApp(const Configuration& configuration) {
    return AppSetup{
        .dataDirectory = configuration.places.container(),
        .role = App{.receivedFiles = configuration.receivedFiles,
                    .partials = shared::desktop::DownloadFolder::partialsOf(configuration.receivedFiles)},
        .version = configuration.version,
        .identity = setupIdentity(configuration.places),
    };
}

AppSetup AppSetup::forSender(const Configuration& configuration, std::string recordsDirectory) {
    // Only a leading '/' is checked: an empty path or one like "records/1" is refused before any
    // setup is built.
    if (recordsDirectory.empty() || recordsDirectory.front() != '/') {
        throw std::invalid_argument("the records folder must be an absolute path");
    }
    return AppSetup{
        .dataDirectory = configuration.places.container(),
        .role = Sender{.records = shared::desktop::withoutTrailingSlashes(std::move(recordsDirectory))},
        .version = configuration.version,
        .identity = setupIdentity(configuration.places),
    };
}

void AppSetup::prepareFolders() const {
    try {
        shared::desktop::DataFolder::prepare(dataDirectory);
    } catch (const shared::files::PosixException& failure) {
        throw setupCannotUse("data folder", dataDirectory, failure.errorNumber());
    }
    // Narrowing runs after prepare because prepare leaves an existing folder's mode as it found
    // it.
    setupNarrow(dataDirectory);

    // A Sender role makes nothing beyond the data folder here.
    if (const auto* app = std::get_if<App>(&role)) {
        try {
            shared::desktop::DownloadFolder::prepare(app->receivedFiles);
            // Already made by prepare when it is the download folder's own; a role built by hand may
            // name another.
            shared::files::PosixFiles::createDirectory(app->partials);
        } catch (const shared::files::PosixException& failure) {
            // A failure in either folder, even the partials folder, is reported under the download
            // folder's path.
            throw setupCannotUse("download folder", app->receivedFiles, failure.errorNumber());
        }
    }
}

std::string toString(const AppSetup::Role& role) {
    if (const auto* app = std::get_if<AppSetup::App>(&role)) {
        return "App(receivedFiles=" + app->receivedFiles + ", partials=" + app->partials + ")";
    }
    // std::get cannot throw here, because Role holds only App or Sender and App was handled above.
    return "Sender(records=" + std::get<AppSetup::Sender>(role).records + ")";
}

std::string toString(const AppSetup::Identity& identity) {
    if (const auto* file = std::get_if<AppSetup::File>(&identity)) return "File(path=" + file->path + ")";
    return "Remembered";
}

}  // namespace twn::ui
