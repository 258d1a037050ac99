#include "shared/desktop/DownloadFolder.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/files/PosixFiles.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace twn::shared::desktop {

// The storage of received files makes the folder by its own name; the two are one folder.
static_assert(DownloadFolder::PARTIALS == files::FileInboundStorage::PARTIALS_FOLDER);

namespace {

constexpr std::string_view HOME_VARIABLE = "$HOME";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

/// The text of one double-quoted value starting after its opening quote, with its backslash escapes
/// undone; none when it is not closed on this line, or holds an expansion the shell would run (a
/// `$` or a backquote not escaped) other than a leading `$HOME`. `rest` is left after the closing quote.
std::optional<std::string> quotedValue(std::string_view& rest, bool& startsAtHome) {
    std::string value;
    startsAtHome =
        rest.starts_with(HOME_VARIABLE) &&
        (rest.size() == HOME_VARIABLE.size() || rest[HOME_VARIABLE.size()] == '/' || rest[HOME_VARIABLE.size()] == '"');
    std::size_t i = startsAtHome ? HOME_VARIABLE.size() : 0;
    for (; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return value;
        }
        if (c == '$' || c == '`' || c == '\0') return std::nullopt;
        if (c == '\\') {
            if (i + 1 == rest.size()) return std::nullopt;
            const char next = rest[++i];
            // Inside double quotes the shell drops the backslash only before these.
            if (next != '"' && next != '\\' && next != '$' && next != '`') value += '\\';
            value += next;
            continue;
        }
        value += c;
    }
    return std::nullopt;
}

/// The folder one line assigns to KEY; none for any other line or form.
std::optional<std::string> folderOf(std::string_view line, const std::string& home) {
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (!line.starts_with(DownloadFolder::KEY)) return std::nullopt;
    line.remove_prefix(DownloadFolder::KEY.size());
    if (!line.starts_with("=\"")) return std::nullopt;
    line.remove_prefix(2);
    bool startsAtHome = false;
    auto value = quotedValue(line, startsAtHome);
    if (!value) return std::nullopt;
    // After the value only blanks or a comment: anything else would be another shell word.
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (!line.empty() && line.front() != '#') return std::nullopt;
    if (startsAtHome) return withoutTrailingSlashes(withoutTrailingSlashes(home) + *value);
    if (value->empty() || value->front() != '/') return std::nullopt;
    return withoutTrailingSlashes(std::move(*value));
}

std::optional<std::string> readUserDirs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(DownloadFolder::MAX_USER_DIRS_SIZE + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > DownloadFolder::MAX_USER_DIRS_SIZE) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> DownloadFolder::parseUserDirs(std::string_view text, const std::string& home) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (auto folder = folderOf(line, home)) found = std::move(folder);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return found;
}

std::string DownloadFolder::choose(const std::optional<std::string>& userDirs, const std::string& home) {
    if (userDirs) {
        if (auto folder = parseUserDirs(*userDirs, home)) return *folder;
    }
    return joinPath(home, FALLBACK);
}

std::string DownloadFolder::locate() {
    const auto home = DataFolder::home();
    if (!home) throw std::runtime_error("no home folder to receive files in");
    const std::string config = DataFolder::configHome().value_or(*home);
    return choose(readUserDirs(joinPath(config, USER_DIRS)), *home);
}

std::string DownloadFolder::partialsOf(const std::string& downloads) {
    return joinPath(downloads, PARTIALS);
}

void DownloadFolder::prepare(const std::string& downloads) {
    files::PosixFiles::createDirectory(partialsOf(downloads));
}

}  // namespace twn::shared::desktop
