#pragma once
// What a desktop program reads once at launch, before anything else runs: the data folder, the
// download folder, whether the identity may live in the Secret Service, and the version it announces.
// The defaults follow the XDG folders; an administrator may change the data folder and the identity's
// place in `$XDG_CONFIG_HOME/tarnwick/tarnwick.conf`, and tests point both folders elsewhere through
// TARNWICK_DATA_DIR and TARNWICK_DOWNLOAD_DIR, which win over the file.
//
// The file is data, never run: lines of `Key=Value` with blanks around either trimmed, blank lines,
// whole-line comments starting with '#' or ';', and an optional "[General]" line before the keys. The
// keys are `DataFolder` (an absolute path) and `UsesSecretService` (true/yes/on/1 or false/no/off/0,
// in any case; its first name `UsesKeychain` still counts). A value may stand in double quotes (a
// backslash in them keeps a following '"' or '\') or in single quotes, as INI writers put them; there
// is no comment after a value: a path may hold '#' or ';'. Whatever cannot be used (an unreadable or
// oversized file, an unknown key, a key in another group, an odd value) is passed over and the
// default stands for it; one line, written to the system log and kept as `problem` for the user to
// see, says what was ignored and why, since a passed-over data folder means another identity. A
// missing file is the normal case and tells nothing.

#include "ui/launch/Places.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::ui {

class SystemLog;

struct Configuration {
    /// The configuration home's folder of Tarnwick's settings, and the file in it.
    static constexpr std::string_view FOLDER = "tarnwick";
    static constexpr std::string_view FILE_NAME = "tarnwick.conf";
    /// The file is a few short lines; a larger one is not read at all.
    static constexpr std::size_t MAX_FILE_SIZE = 64 * 1024;
    static constexpr std::string_view DATA_FOLDER_KEY = "DataFolder";
    static constexpr std::string_view USES_SECRET_SERVICE_KEY = "UsesSecretService";
    /// The same key under its first name, which files written before still hold.
    static constexpr std::string_view USES_SECRET_SERVICE_OLD_KEY = "UsesKeychain";
    /// The one group the file may name; its keys are the same as those before any group line.
    static constexpr std::string_view GROUP = "General";
    static constexpr std::string_view DATA_DIR_VARIABLE = "TARNWICK_DATA_DIR";
    static constexpr std::string_view DOWNLOAD_DIR_VARIABLE = "TARNWICK_DOWNLOAD_DIR";
    /// At most this many reasons are spelled out in the log line; the rest are counted.
    static constexpr std::size_t MAX_LOGGED_REASONS = 8;

    /// What the configuration is worked out from: the process's environment, or a test's. A
    /// variable that is unset, empty or relative counts as unset.
    struct Environment {
        /// This user's home folder: HOME, else the password database's entry.
        std::optional<std::string> home{};
        std::optional<std::string> xdgConfigHome{};
        std::optional<std::string> xdgDataHome{};
        /// TARNWICK_DATA_DIR and TARNWICK_DOWNLOAD_DIR.
        std::optional<std::string> dataDirectory{};
        std::optional<std::string> downloadDirectory{};

        /// The values of this process; reads the password database when HOME names no folder.
        [[nodiscard]] static Environment ofProcess();
    };

    /// Reads the file (blocking) and decides. Never fails for anything the file holds; throws
    /// std::runtime_error with a message for the user when a folder needs the home folder and this
    /// user has none.
    [[nodiscard]] static Configuration read(const Environment& environment, SystemLog& log);

    /// The data folder (the container) and the identity's place.
    Places places;
    /// Where received files go: TARNWICK_DOWNLOAD_DIR, else the XDG download folder.
    std::string receivedFiles;
    /// The application version announced to other devices.
    std::string version;
    /// The configuration file's path, whether or not it is there; empty without a home folder.
    std::string file{};
    /// What of the file was passed over and why, in one line; none when nothing was.
    std::optional<std::string> problem{};
    /// Each part of the file that was passed over, in the file's order; empty when none was or
    /// when the whole file was.
    std::vector<std::string> ignored{};

    /// The line that tells that the parts `ignored` of the file at `path` were passed over: the
    /// first `shown` of them spelled out, the rest counted.
    [[nodiscard]] static std::string ignoredLine(std::string_view path, const std::vector<std::string>& ignored,
                                                 std::size_t shown);

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

}  // namespace twn::ui
