/*
 * Works out the launch configuration from an Environment and an optional settings file. read()
 * finds the home and config home, then reads the file through configReadFile. That reads it with a
 * size cap (configReadSmallFile), parses it line by line (configParse feeding configTake), and
 * logs one line about whatever was passed over. The data folder comes from its variable, else the
 * file, else the XDG data location. The download folder comes from its variable, else the
 * user-dirs file. A missing home ends the launch with configNoHome's exception, and the parse
 * results and problem line are kept in the returned Configuration.
 */
#include "ui/launch/Configuration.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "shared/desktop/FolderPaths.hpp"
#include "shared/desktop/LocalFiles.hpp"
#include "ui/launch/SystemLog.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twn::ui {

namespace {

using shared::desktop::joinPath;
using shared::desktop::withoutTrailingSlashes;

// The build passes its version in when it has one to give.
#ifdef TWN_VERSION
constexpr std::string_view CONFIG_VERSION = TWN_VERSION;
#else
constexpr std::string_view CONFIG_VERSION = "0.1.0";
#endif

/// Longest key or value quoted in the log line; a longer one is cut.
constexpr std::size_t CONFIG_MAX_SHOWN = 64;

// One accepted spelling of a boolean and its meaning; configBoolean lowercases only the file's
// side, so each word here must be written in lowercase.
struct ConfigBooleanWord {
    std::string_view word;
    bool value;
};
constexpr std::array<ConfigBooleanWord, 8> CONFIG_BOOLEAN_WORDS{{{"true", true},
                                                                 {"yes", true},
                                                                 {"on", true},
                                                                 {"1", true},
                                                                 {"false", false},
                                                                 {"no", false},
                                                                 {"off", false},
                                                                 {"0", false}}};

// Only a non-empty value starting with '/' counts: an unset, empty or relative one such as "data"
// gives none, and a kept one goes through withoutTrailingSlashes.
std::optional<std::string> configAbsolute(const std::optional<std::string>& path) {
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    return withoutTrailingSlashes(*path);
}

std::optional<std::string> configVariable(std::string_view name) {
    // An unset variable gives none, while a set but empty one gives an empty string, which
    // configAbsolute later treats as unset.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

/// A small file's bytes, or why they could not be had; neither when nothing is there.
struct ConfigFileText {
    // Set only when the whole file was read, and may be empty for an empty file.
    std::optional<std::string> text;
    // A reason in words; when both fields are none the file is simply absent.
    std::optional<std::string> problem;
};

// Gives the text, a reason, or nothing for a missing file; a read that fails partway gives a
// reason, never partial text.
ConfigFileText configReadSmallFile(const std::string& path, std::size_t limit) {
    // Not blocking: a FIFO put at the path must not stop the launch before anyone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Saved at once so that nothing run before the check can overwrite the open call's error.
    const int openError = errno;
    const shared::desktop::OwnedDescriptor file(fd, path);
    if (fd < 0) {
        // A missing file, or a path part that is not a folder, is the normal no-file case and
        // yields both fields empty.
        if (openError == ENOENT || openError == ENOTDIR) return {};
        return {std::nullopt, shared::desktop::systemReason(openError)};
    }
    struct stat facts {};
    if (::fstat(file.fd(), &facts) != 0) return {std::nullopt, shared::desktop::systemReason(errno)};
    // Refuses FIFOs, devices and folders, which the non-blocking open lets through.
    if (!S_ISREG(facts.st_mode)) return {std::nullopt, "it is not a regular file"};
    const std::string tooLarge = "it is larger than " + std::to_string(limit) + " bytes";
    // A negative size counts as too large as well; with a limit of 65536, a file fstat reports at
    // 65537 bytes is refused here unread.
    if (facts.st_size < 0 || static_cast<std::uint64_t>(facts.st_size) > limit) return {std::nullopt, tooLarge};

    // Read one byte past the limit, since the file may have grown since fstat.
    std::string text(limit + 1, '\0');
    std::size_t length = 0;
    // Fills the limit-plus-one buffer until end of file; EINTR retries the read and any other
    // error gives its reason instead of partial text.
    while (length < text.size()) {
        const ssize_t count = ::read(file.fd(), text.data() + length, text.size() - length);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return {std::nullopt, shared::desktop::systemReason(errno)};
        }
        length += static_cast<std::size_t>(count);
    }
    // Catches growth after fstat: 65537 bytes read against a limit of 65536 is refused with the
    // same reason.
    if (length > limit) return {std::nullopt, tooLarge};
    // Shrinks to what was read, which is less than fstat said if the file shrank meanwhile.
    text.resize(length);
    return {std::move(text), std::nullopt};
}

bool configIsBlank(char c) {
    // '\n' is never seen here since lines are split on it first; '\r' counts as blank so files
    // with CRLF endings trim cleanly.
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view configTrimmed(std::string_view text) {
    while (!text.empty() && configIsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && configIsBlank(text.back())) text.remove_suffix(1);
    return text;
}

/// `text` in quotes for the log line, cut (at a character's start) when it is long.
std::string configShown(std::string_view text) {
    // Example: a 70-byte ASCII key is cut at 64 and shown as those 64 bytes plus "...", all in
    // quotes; if byte 64 is a UTF-8 continuation byte, the cut steps back to the start of its
    // character.
    std::size_t cut = text.size();
    if (text.size() > CONFIG_MAX_SHOWN) {
        cut = CONFIG_MAX_SHOWN;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    // Appended into one string: g++ 12 at -O3 misreads `"\"" + std::string(...)` as an overflow.
    std::string shown;
    // Room for the two quotes and the three dots.
    shown.reserve(cut + 5);
    shown += '"';
    shown.append(text.substr(0, cut));
    if (cut < text.size()) shown += "...";
    shown += '"';
    return shown;
}

/// `value` without the quotes an INI writer may put around it: double quotes, inside which a
/// backslash keeps the next '"' or '\\', or single quotes, taken as they stand.
std::string configUnquoted(std::string_view value) {
    // Only a value at least two bytes long that starts and ends with the same quote kind is
    // unquoted, so "a' or a lone quote stays as written.
    if (value.size() < 2 || value.front() != value.back() || (value.front() != '"' && value.front() != '\'')) {
        return std::string(value);
    }
    // Backslashes are special only inside double quotes; single-quoted 'a\b' keeps its backslash.
    const bool escapes = value.front() == '"';
    value = value.substr(1, value.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Example: "a\"b\\c" becomes a"b\c; a backslash before any other character, or as the last
        // character, is kept.
        if (escapes && value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) ++i;
        text += value[i];
    }
    return text;
}

std::optional<bool> configBoolean(std::string_view value) {
    for (const auto& [word, meaning] : CONFIG_BOOLEAN_WORDS) {
        // Compares case-insensitively, so YES and Off count; "2" and an empty value match no word
        // and give none.
        const bool same = std::equal(value.begin(), value.end(), word.begin(), word.end(),
                                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        if (same) return meaning;
    }
    return std::nullopt;
}

/// What the file says, and what of it was passed over.
struct ConfigFileValues {
    // Set only by a valid DataFolder line; a later valid line overwrites an earlier one, an
    // invalid one leaves it.
    std::optional<std::string> dataFolder;
    // Set by either key name; whichever valid line comes last wins.
    std::optional<bool> usesSecretService;
    // Each reason in the file's order, later copied into Configuration::ignored and summed up in
    // the log line.
    std::vector<std::string> ignored;
};

void configTake(ConfigFileValues& values, std::string_view key, std::string_view written) {
    // Unquoting comes before the checks, so a quoted "/srv/data" counts as absolute.
    const std::string unquoted = configUnquoted(written);
    const std::string_view value = unquoted;
    if (key == Configuration::DATA_FOLDER_KEY) {
        // A NUL would end the path early where it reaches the system.
        if (value.empty() || value.front() != '/' || value.find('\0') != std::string_view::npos) {
            // An empty or relative value is reported and leaves any earlier DataFolder in place.
            values.ignored.push_back(std::string(key) + " " + configShown(value) + " is not an absolute path");
            return;
        }
        values.dataFolder = withoutTrailingSlashes(std::string(value));
    } else if (key == Configuration::USES_SECRET_SERVICE_KEY || key == Configuration::USES_SECRET_SERVICE_OLD_KEY) {
        const auto meaning = configBoolean(value);
        if (!meaning) {
            values.ignored.push_back(std::string(key) + " " + configShown(value) + " is neither true nor false");
            return;
        }
        values.usesSecretService = meaning;
    } else {
        // A key that matches neither name exactly, even by case, is passed over.
        values.ignored.push_back("unknown key " + configShown(key));
    }
}

ConfigFileValues configParse(std::string_view text) {
    ConfigFileValues values;
    // Drops this three-byte lead some editors write, so the first key on the first line still
    // matches.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Keys after a group line other than [General] belong to that group, which nothing reads.
    std::optional<std::string> group;
    // Counts every line from 1, blank and comment lines too, so reported numbers match an
    // editor's.
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        const std::string_view line = configTrimmed(text.substr(0, end));
        // Moves past the newline, or to the end when the last line has none.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string_view name = line.substr(1, line.size() - 2);
            // Only an exact [General] returns to the read keys; "[ General ]" or [Other] sends
            // later keys to the ignored list as "Other/Key".
            group = name == Configuration::GROUP ? std::nullopt : std::optional<std::string>(name);
            continue;
        }
        const auto equals = line.find('=');
        // std::min keeps substr in range when there is no '='; the key is still trimmed so
        // "DataFolder = /x" matches.
        const std::string_view key = configTrimmed(line.substr(0, std::min(equals, line.size())));
        if (equals == std::string_view::npos || key.empty()) {
            // A line without '=' or with an empty key, such as "=x", is reported by its number.
            values.ignored.push_back("line " + std::to_string(number) + " is not Key=Value");
            continue;
        }
        if (group) {
            values.ignored.push_back("unknown key " + configShown(*group + "/" + std::string(key)));
            continue;
        }
        // The value is everything after the first '=', so a later '=' stays part of it.
        configTake(values, key, configTrimmed(line.substr(equals + 1)));
    }
    return values;
}

/// The log is one line: nothing from the file may start another or hide behind a control character.
std::string configPrintable(std::string line) {
    // Replaces every control byte and DEL, newlines included, with '?'.
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return line;
}

/// What the file says, and the line that tells what of it was passed over.
struct ConfigFileRead {
    ConfigFileValues values;
    // The one log line for this file; none when the file is absent or fully used.
    std::optional<std::string> problem;
};

// A read problem becomes the line; a fully used file returns without logging; a missing file
// leaves both parts empty and logs nothing.
ConfigFileRead configReadFile(const std::string& path, SystemLog& log) {
    ConfigFileRead read;
    const auto file = configReadSmallFile(path, Configuration::MAX_FILE_SIZE);
    if (file.problem) {
        // The path goes through configPrintable too, since a folder name may hold a newline.
        read.problem = configPrintable("Tarnwick ignored its configuration file " + path + ": " + *file.problem);
    } else if (file.text) {
        read.values = configParse(*file.text);
        const std::vector<std::string>& ignored = read.values.ignored;
        if (ignored.empty()) return read;
        read.problem = Configuration::ignoredLine(path, ignored, Configuration::MAX_LOGGED_REASONS);
    }
    // Written once here, whichever of the two cases set the line.
    if (read.problem) log.write(*read.problem);
    return read;
}

[[noreturn]] void configNoHome() {
    throw std::runtime_error(
        "Tarnwick cannot start: this user has no home folder (HOME names none, and neither does the password "
        "database)");
}

}  // namespace

// Example: ten reasons with shown 8 give the first eight joined by "; ", then "; and 2 more", and
// the whole line is made printable.
std::string Configuration::ignoredLine(std::string_view path, const std::vector<std::string>& ignored,
                                       std::size_t shown) {
    std::string line = "Tarnwick ignored parts of its configuration file " + std::string(path) + ": ";
    // Clamped so a shown count above the number of reasons never reads past the vector.
    shown = std::min(ignored.size(), shown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) line += "; ";
        line += ignored[i];
    }
    if (ignored.size() > shown) line += "; and " + std::to_string(ignored.size() - shown) + " more";
    return configPrintable(std::move(line));
}

Configuration::Environment Configuration::Environment::ofProcess() {
    return Environment{
        .home = shared::desktop::DataFolder::home(),
        .xdgConfigHome = configVariable("XDG_CONFIG_HOME"),
        .xdgDataHome = configVariable("XDG_DATA_HOME"),
        .dataDirectory = configVariable(DATA_DIR_VARIABLE),
        .downloadDirectory = configVariable(DOWNLOAD_DIR_VARIABLE),
    };
}

Configuration Configuration::read(const Environment& environment, SystemLog& log) {
    using shared::desktop::DataFolder;
    using shared::desktop::DownloadFolder;

    const auto home = configAbsolute(environment.home);
    // The config home is looked up even without a home, since XDG_CONFIG_HOME may give it on its
    // own.
    const auto configHome = DataFolder::configHome(environment.xdgConfigHome, home);

    std::string filePath;
    ConfigFileRead read;
    // Without a config home no file is read, so filePath stays empty and read keeps its defaults.
    if (configHome) {
        filePath = joinPath(joinPath(*configHome, FOLDER), FILE_NAME);
        read = configReadFile(filePath, log);
    }
    const ConfigFileValues& file = read.values;

    // Order of choice: the variable, then the file's DataFolder, then the XDG data location; none
    // of the three throws.
    std::optional<std::string> data = configAbsolute(environment.dataDirectory);
    if (!data) data = file.dataFolder;
    if (!data) data = DataFolder::locate(environment.xdgDataHome, home);
    if (!data) configNoHome();

    std::optional<std::string> downloads = configAbsolute(environment.downloadDirectory);
    if (!downloads) {
        // The download folder needs the home folder, so a missing home throws even when the data
        // folder was found.
        if (!home) configNoHome();
        // With a home folder there is always a configuration home.
        const auto userDirs =
            configReadSmallFile(joinPath(*configHome, DownloadFolder::USER_DIRS), DownloadFolder::MAX_USER_DIRS_SIZE)
                .text;
        downloads = DownloadFolder::choose(userDirs, *home);
    }

    return Configuration{
        .places = Places(std::move(*data), file.usesSecretService.value_or(true)),
        .receivedFiles = std::move(*downloads),
        .version = std::string(CONFIG_VERSION),
        .file = std::move(filePath),
        .problem = std::move(read.problem),
        .ignored = file.ignored,
    };
}

}  // namespace twn::ui
