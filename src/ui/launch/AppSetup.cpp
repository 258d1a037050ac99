/*
 * Builds the launch's AppSetup from a Configuration for the receiving application or for a share
 * session. It also carries the configuration file, its problem and its ignored parts, so the
 * interface can tell the user about them. prepareFolders hands the disk work to the shared desktop
 * helpers: the data folder first, then, for the application, the download folder with its partials
 * folder.
 */
#include "ui/launch/AppSetup.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/desktop/LocalFiles.hpp"

#include <stdexcept>
#include <utility>

namespace twn::ui {

namespace {

using shared::desktop::joinPath;

AppSetup::Identity setupIdentity(const Places& places) {
    // When the Secret Service holds the identity the setup takes Remembered; otherwise it takes a
    // File at KEY_FILE_NAME inside the data folder.
    if (places.identityInSecretService()) return AppSetup::Remembered{};
    return AppSetup::File{joinPath(places.container(), shared::desktop::DataFolder::KEY_FILE_NAME)};
}

}  // namespace

AppSetup AppSetup::forApp(const Configuration& configuration) {
    return AppSetup{
        .dataDirectory = configuration.places.container(),
        .role = App{.receivedFiles = configuration.receivedFiles,
                    .partials = shared::desktop::DownloadFolder::partialsOf(configuration.receivedFiles)},
        .version = configuration.version,
        .identity = setupIdentity(configuration.places),
        .configFile = configuration.file,
        .configProblem = configuration.problem,
        .configIgnored = configuration.ignored,
    };
}

AppSetup AppSetup::forSender(const Configuration& configuration, std::string recordsDirectory) {
    // Empty and relative paths, such as "records/1", are refused before a setup is built.
    if (recordsDirectory.empty() || recordsDirectory.front() != '/') {
        throw std::invalid_argument("the records folder must be an absolute path");
    }
    // Trailing slashes are stripped from the records path, so "/r/s/" and "/r/s" give setups that
    // compare equal.
    return AppSetup{
        .dataDirectory = configuration.places.container(),
        .role = Sender{.records = shared::desktop::withoutTrailingSlashes(std::move(recordsDirectory))},
        .version = configuration.version,
        .identity = setupIdentity(configuration.places),
        .configFile = configuration.file,
        .configProblem = configuration.problem,
        .configIgnored = configuration.ignored,
    };
}

void AppSetup::prepareFolders() const {
    shared::desktop::prepareDataFolder(dataDirectory);
    // A Sender prepares only the data folder; the core makes its records folder on its first
    // write.
    if (const auto* app = std::get_if<App>(&role))
        shared::desktop::prepareDownloadFolder(app->receivedFiles, app->partials);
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
