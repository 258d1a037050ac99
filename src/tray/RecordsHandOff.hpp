#pragma once
// Takes over what share sessions recorded: each session leaves a folder in "records"; the
// application moves those folders into "adopting" under new names, hands them to the core one after
// the other, and deletes each one the core adopted. A folder the core refuses stays in "adopting":
// that is said once, and it is not handed over again until the application's next start. Every
// step on the disk runs off the Qt thread.

#include "ui/launch/Places.hpp"
#include "ui/model/AppModel.hpp"

#include <QObject>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace twn::tray {

class RecordsHandOff final : public QObject {
    Q_OBJECT
public:
    /// Called once, on the Qt thread, with whether the core adopted the folder.
    using Adopted = std::function<void(bool adopted)>;

    /// What a run needs of the core.
    struct Core {
        /// Whether the core runs; while it does not, a run moves and adopts nothing.
        std::function<bool()> ready;
        /// Hands one records folder to the core.
        std::function<void(const std::string& folder, Adopted done)> adopt;
        /// Told once for each folder the core refused while it ran.
        std::function<void(const std::string& folder)> refused;
    };

    /// The core of `model`: ready while its phase is Ready, adopting through its engine; a refusal
    /// goes to the system log.
    [[nodiscard]] static Core coreOf(ui::AppModel& model);

    /// The steps on the disk, each run off the Qt thread; tests slow them down.
    struct Disk {
        /// Marks the application started in the shared folder.
        std::function<void(const ui::Places&)> markStarted;
        /// `recordsToAdopt`.
        std::function<std::vector<std::string>(const ui::Places&)> gather;
        /// Deletes a folder the core adopted.
        std::function<void(const std::string& folder)> remove;
    };
    /// The steps this program takes.
    [[nodiscard]] static Disk ownDisk();

    /// Moves every entry of "records" into "adopting" under a new name and lists "adopting", the
    /// folders just moved and those earlier runs left. Creates "adopting" when missing. A failure to
    /// create, list or move only shortens the list.
    [[nodiscard]] static std::vector<std::string> recordsToAdopt(const ui::Places& places);

    RecordsHandOff(ui::Places places, Core core, Disk disk = ownDisk(), QObject* parent = nullptr);

    /// The launch's part of the hand-off: once `model`'s phase is Ready (now, or when its start
    /// ends), marks the application started in the shared folder, adopts what sessions left while
    /// it was not running, and from then on takes the records signal. A start that ends in
    /// NoIdentity does none of it.
    void openWhenReady(ui::AppModel& model);
    /// The records signal: a run once the hand-off is open; before that the signal is dropped, and
    /// the folders wait for the run that opens it.
    void recordsSignalled();

    /// A run now; while one runs, one more once it ends, however often this is called meanwhile, so
    /// no folder is handed to the core twice at the same time.
    void adopt();

    [[nodiscard]] bool isOpen() const { return open_; }
    [[nodiscard]] bool isRunning() const { return running_; }

Q_SIGNALS:
    /// The last run ended and none follows.
    void settled();

private:
    void run();
    void gathered(std::vector<std::string> folders);
    void adoptNext();
    void runEnded();

    ui::Places places_;
    Core core_;
    Disk disk_;
    bool open_ = false;
    bool running_ = false;
    bool again_ = false;
    std::vector<std::string> folders_;
    std::size_t next_ = 0;
    /// The folders the core refused: left alone until the next start.
    std::set<std::string> refused_;
};

}  // namespace twn::tray
