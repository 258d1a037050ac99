#pragma once
// Where received files go: the user's XDG download folder, as `xdg-user-dirs` records it in
// `$XDG_CONFIG_HOME/user-dirs.dirs`, else `~/Downloads`; their partial files wait in a folder of
// their own inside it. The record is read as data, never run: only the two forms that
// `xdg-user-dirs` writes ("$HOME/..." and an absolute path, both in double quotes) are taken, and
// anything else the shell would expand or that names no absolute folder is passed over.

#include <optional>
#include <string>
#include <string_view>

namespace twn::shared::desktop {

class DownloadFolder {
public:
    /// The record's file in the XDG config home.
    static constexpr std::string_view USER_DIRS = "user-dirs.dirs";
    /// The record's entry of the download folder.
    static constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR";
    /// The download folder under the home folder when the record names none.
    static constexpr std::string_view FALLBACK = "Downloads";
    /// The folder of partial files, inside the download folder.
    static constexpr std::string_view PARTIALS = ".tarnwick-partial";
    /// The record is a handful of short lines; a longer file is not read.
    static constexpr std::size_t MAX_USER_DIRS_SIZE = 64 * 1024;

    DownloadFolder() = delete;

    /// The download folder that a user-dirs text names, with `$HOME` standing for `home`; none when
    /// it names none in an accepted form. The last accepted entry counts, as in the shell.
    [[nodiscard]] static std::optional<std::string> parseUserDirs(std::string_view text, const std::string& home);
    /// The folder for these inputs: the record's text (none when it cannot be read) and the home folder.
    [[nodiscard]] static std::string choose(const std::optional<std::string>& userDirs, const std::string& home);
    /// The download folder of this process's environment; blocking (reads the record). Throws
    /// std::runtime_error when no home folder can be found at all.
    [[nodiscard]] static std::string locate();

    /// `downloads` + "/.tarnwick-partial".
    [[nodiscard]] static std::string partialsOf(const std::string& downloads);
    /// Makes the download folder and its partials folder where they are missing; blocking. Throws
    /// files::PosixException.
    static void prepare(const std::string& downloads);
};

}  // namespace twn::shared::desktop
