#include "shared/desktop/DataFolder.hpp"

#include "shared/desktop/FolderPaths.hpp"
#include "shared/files/PosixException.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twn::shared::desktop {

namespace {

bool isAbsolute(const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

/// The home folder the password database holds for this user.
std::optional<std::string> passwordHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

/// mkdir -p that only reaches upwards when a folder is missing, so existing ancestors are never touched.
void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), DataFolder::FOLDER_MODE) == 0 || errno == EEXIST) return;
    if (errno != ENOENT) throw files::PosixException("cannot create " + path);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) makeFolder(path.substr(0, slash));
    if (::mkdir(path.c_str(), DataFolder::FOLDER_MODE) != 0 && errno != EEXIST) {
        throw files::PosixException("cannot create " + path);
    }
}

}  // namespace

std::optional<std::string> DataFolder::locate(std::optional<std::string> xdgDataHome, std::optional<std::string> home) {
    if (isAbsolute(xdgDataHome)) return joinPath(*xdgDataHome, NAME);
    if (isAbsolute(home)) return joinPath(joinPath(*home, HOME_DATA), NAME);
    return std::nullopt;
}

std::optional<std::string> DataFolder::configHome(const std::optional<std::string>& xdgConfigHome,
                                                  const std::optional<std::string>& home) {
    if (isAbsolute(xdgConfigHome)) return withoutTrailingSlashes(*xdgConfigHome);
    if (isAbsolute(home)) return joinPath(*home, HOME_CONFIG);
    return std::nullopt;
}

std::optional<std::string> DataFolder::configHome() {
    return configHome(environment("XDG_CONFIG_HOME"), home());
}

std::optional<std::string> DataFolder::home() {
    auto home = environment("HOME");
    if (!isAbsolute(home)) home = passwordHome();
    if (!isAbsolute(home)) return std::nullopt;
    return home;
}

std::string DataFolder::locate() {
    auto folder = locate(environment("XDG_DATA_HOME"), home());
    if (!folder) throw std::runtime_error("no home folder to keep the data in");
    return *folder;
}

std::string DataFolder::documentsOf(const std::string& dataDirectory) {
    return joinPath(dataDirectory, DOCUMENTS);
}

void DataFolder::prepare(const std::string& dataDirectory) {
    makeFolder(withoutTrailingSlashes(dataDirectory));
    makeFolder(documentsOf(dataDirectory));
}

void DataFolder::prepareIfPossible(const std::string& dataDirectory) {
    try {
        prepare(dataDirectory);
    } catch (const files::PosixException&) {
        // Left to the folder's first user, which fails on it and says why.
    }
}

}  // namespace twn::shared::desktop
