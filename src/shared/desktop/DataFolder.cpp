#include "shared/desktop/DataFolder.hpp"

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/storage/OrderedMap.hpp"
#include "shared/storage/StoredJson.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

/// The bytes of the document `name` in `documents`; none when it is no file or cannot be read.
std::optional<std::vector<std::uint8_t>> storedDocument(const std::string& documents, std::string_view name) {
    const std::string path = shared::desktop::joinPath(documents, name);
    // Not a folder, and not a pipe, whose read would wait for a writer that never comes.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::array<char, 4096> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
    }
    if (in.bad()) return std::nullopt;
    return bytes;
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

settings::Settings DataFolder::storedSettings(const std::string& dataDirectory) {
    using settings::SettingsRepository;
    // Read only: bytes that do not decode are left for the core to set aside when it starts.
    const auto bytes = storedDocument(documentsOf(dataDirectory), SettingsRepository::DOCUMENT_NAME);
    if (!bytes) return {};
    const auto record = storage::decodeDocument(SettingsRepository::serializer(), *bytes);
    return record ? SettingsRepository::settingsOf(*record) : settings::Settings{};
}

std::vector<trust::TrustedDevice> DataFolder::storedDevices(const std::string& dataDirectory) {
    using trust::DocumentTrustedDeviceStore;
    const auto bytes = storedDocument(documentsOf(dataDirectory), DocumentTrustedDeviceStore::DOCUMENT_NAME);
    if (!bytes) return {};
    const auto rows = storage::decodeDocument(DocumentTrustedDeviceStore::serializer(), *bytes);
    if (!rows) return {};
    const core::crypto::OpenSslCryptoProvider crypto;
    // One device per id, the last row's, in the order the trust store lists them.
    storage::OrderedMap<core::protocol::DeviceId, trust::TrustedDevice> devices;
    for (const auto& row : *rows) {
        if (auto device = DocumentTrustedDeviceStore::deviceOf(crypto, row)) devices.put(device->id, *device);
    }
    std::vector<trust::TrustedDevice> listed = devices.values();
    std::stable_sort(listed.begin(), listed.end(),
                     [](const auto& a, const auto& b) { return a.lastSeen > b.lastSeen; });
    return listed;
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
