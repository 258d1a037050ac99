#pragma once
// What the app model is started with: the data folder, the role of the process (the receiving
// application, or a send-only share session), the version it announces, and where its identity key
// is kept. Built from the launch's Configuration; `prepareFolders` makes the folders it names.

#include "ui/launch/Configuration.hpp"

#include <optional>
#include <string>
#include <variant>

namespace twn::ui {

struct AppSetup {
    /// The application: received files go to `receivedFiles`, their partial files wait in `partials`.
    struct App {
        std::string receivedFiles;
        std::string partials;
        friend bool operator==(const App&, const App&) = default;
    };
    /// A share session: it receives nothing and records what it did in `records`.
    struct Sender {
        std::string records;
        friend bool operator==(const Sender&, const Sender&) = default;
    };
    using Role = std::variant<App, Sender>;

    /// The store remembered in the data folder (DesktopCore::identityStore): the Secret Service when
    /// one answered at the first start, else the key file, and never moved afterwards.
    struct Remembered {
        friend bool operator==(const Remembered&, const Remembered&) = default;
    };
    /// The key file at `path`, whatever the Secret Service offers.
    struct File {
        std::string path;
        friend bool operator==(const File&, const File&) = default;
    };
    using Identity = std::variant<Remembered, File>;

    /// The application's setup: the download folder of `configuration` and its partials folder.
    [[nodiscard]] static AppSetup forApp(const Configuration& configuration);
    /// A share session's setup, writing its records into `recordsDirectory`. Each session takes a
    /// folder of its own under `configuration.places.records()`, so that the application can take
    /// over one session's records while another still writes. Throws std::invalid_argument when
    /// `recordsDirectory` is not an absolute path.
    [[nodiscard]] static AppSetup forSender(const Configuration& configuration, std::string recordsDirectory);

    /// Makes the data folder (private to the user: an existing folder that others may enter is
    /// narrowed to 0700) and, for the application, the download folder and its partials folder. The
    /// records folder is left to the core, which makes it on its first write. Blocking: called
    /// once at launch, before the event loop or off the Qt thread. Throws std::runtime_error
    /// whose message, for the user, names the folder that cannot be used and why.
    void prepareFolders() const;

    std::string dataDirectory;
    Role role;
    std::string version;
    Identity identity;
    /// The configuration file the user would change, and what of it was passed over (see
    /// Configuration), for the interface to tell.
    std::string configFile{};
    std::optional<std::string> configProblem{};
    /// The parts of the file that `configProblem` counts, so a narrower line can name fewer.
    std::vector<std::string> configIgnored{};

    friend bool operator==(const AppSetup&, const AppSetup&) = default;
};

/// "App(receivedFiles=..., partials=...)" or "Sender(records=...)".
[[nodiscard]] std::string toString(const AppSetup::Role& role);
/// "Remembered" or "File(path=...)".
[[nodiscard]] std::string toString(const AppSetup::Identity& identity);

}  // namespace twn::ui
