#pragma once
// Where this user's Tarnwick data lives: `$XDG_DATA_HOME/tarnwick`, or `~/.local/share/tarnwick`
// without one, private to the user (0700) and holding the "documents" folder of the stores.

#include "shared/settings/Settings.hpp"
#include "shared/trust/TrustedDevice.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::desktop {

class DataFolder {
public:
    /// The folder's own name under the XDG data home.
    static constexpr std::string_view NAME = "tarnwick";
    /// The data home under the home folder when XDG_DATA_HOME names none.
    static constexpr std::string_view HOME_DATA = ".local/share";
    /// The configuration home under the home folder when XDG_CONFIG_HOME names none.
    static constexpr std::string_view HOME_CONFIG = ".config";
    /// The folder of the stored documents, inside the data folder.
    static constexpr std::string_view DOCUMENTS = "documents";
    /// The identity's key file, when it is kept in the data folder.
    static constexpr std::string_view KEY_FILE_NAME = "identity.key";
    /// Mode of every folder made here: the data is the user's alone.
    static constexpr unsigned FOLDER_MODE = 0700;

    DataFolder() = delete;

    /// The data folder for these values of XDG_DATA_HOME and HOME; none when neither gives an
    /// absolute path (a relative or empty value counts as unset, as the XDG rules say).
    [[nodiscard]] static std::optional<std::string> locate(std::optional<std::string> xdgDataHome,
                                                           std::optional<std::string> home);
    /// The data folder of this process's environment, the password database standing in for an
    /// unset HOME. Throws std::runtime_error when no home folder can be found at all.
    [[nodiscard]] static std::string locate();

    /// The configuration home for these values of XDG_CONFIG_HOME and HOME: the first when it is
    /// absolute, else `.config` in the home folder; none when neither gives an absolute path.
    [[nodiscard]] static std::optional<std::string> configHome(const std::optional<std::string>& xdgConfigHome,
                                                               const std::optional<std::string>& home);
    /// The configuration home of this process's environment; none without a home folder.
    [[nodiscard]] static std::optional<std::string> configHome();

    /// This user's home folder: HOME when it is absolute, else the password database's; none
    /// when neither names one.
    [[nodiscard]] static std::optional<std::string> home();

    /// `dataDirectory` + "/documents".
    [[nodiscard]] static std::string documentsOf(const std::string& dataDirectory);

    /// The settings an earlier run stored in `dataDirectory`, as the core reads them when it starts:
    /// the defaults when there are none or they cannot be read. Writes nothing; blocks on the disk.
    [[nodiscard]] static settings::Settings storedSettings(const std::string& dataDirectory);
    /// The known devices stored there, as the core lists them when it starts, last seen first.
    [[nodiscard]] static std::vector<trust::TrustedDevice> storedDevices(const std::string& dataDirectory);

    /// Makes the data folder and its "documents" folder, with every missing ancestor, each new one
    /// with FOLDER_MODE; folders already there are left as they are. Throws files::PosixException.
    static void prepare(const std::string& dataDirectory);
    /// `prepare` for a caller whose next step uses the folder and reports a failure with more to
    /// say about it than the folder's making could.
    static void prepareIfPossible(const std::string& dataDirectory);
};

}  // namespace twn::shared::desktop
