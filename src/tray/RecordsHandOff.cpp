#include "tray/RecordsHandOff.hpp"

#include "ui/launch/AppStarted.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/QtPosting.hpp"

#include <QPointer>
#include <QUuid>

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

namespace twn::tray {

namespace fs = std::filesystem;

namespace {

std::string newFolderName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

/// The entries of `folder`, hidden ones included; none when it cannot be listed.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
    if (error) return {};
    return entries;
}

}  // namespace

RecordsHandOff::Core RecordsHandOff::coreOf(ui::AppModel& model) {
    QPointer<ui::AppModel> held(&model);
    return Core{
        .ready = [held] { return held && std::holds_alternative<ui::phase::Ready>(held->phase()); },
        .adopt =
            [held](const std::string& folder, Adopted done) {
                const auto* engine = held ? held->engine() : nullptr;
                if (engine == nullptr) {
                    done(false);
                    return;
                }
                engine->adopt(folder, [done = std::move(done)](shared::desktop::Outcome<void> outcome) {
                    done(outcome.succeeded());
                });
            },
        .refused =
            [](const std::string& folder) {
                ui::systemLog().write("Tarnwick could not take over what a share left in " + folder +
                                      "; it is left there until Tarnwick starts again");
            },
    };
}

std::vector<std::string> RecordsHandOff::recordsToAdopt(const ui::Places& places) {
    const fs::path adopting = places.adopting();
    std::error_code ignored;
    fs::create_directories(adopting, ignored);
    for (const fs::path& entry : entriesOf(places.records())) {
        // A failed move leaves the entry in "records" for the next run.
        fs::rename(entry, adopting / newFolderName(), ignored);
    }
    std::vector<std::string> folders;
    for (const fs::path& entry : entriesOf(adopting)) folders.push_back(entry.string());
    return folders;
}

RecordsHandOff::Disk RecordsHandOff::ownDisk() {
    return Disk{
        .markStarted = &ui::markAppStarted,
        .gather = &RecordsHandOff::recordsToAdopt,
        .remove =
            [](const std::string& folder) {
                // Adopted folders are the core's now; one that cannot be deleted is only clutter.
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            },
    };
}

RecordsHandOff::RecordsHandOff(ui::Places places, Core core, Disk disk, QObject* parent)
    : QObject(parent), places_(std::move(places)), core_(std::move(core)), disk_(std::move(disk)) {}

void RecordsHandOff::openWhenReady(ui::AppModel& model) {
    auto open = [this] {
        if (open_) return;
        open_ = true;
        // Records that arrive while the mark is written wait for the run that follows it.
        running_ = true;
        ui::runOffQt(
            this, [mark = disk_.markStarted, places = places_] { mark(places); },
            [](RecordsHandOff& handOff) {
                handOff.running_ = false;
                handOff.adopt();
            });
    };
    const auto& phase = model.phase();
    if (std::holds_alternative<ui::phase::Ready>(phase)) {
        open();
    } else {
        // A start that failed or found no identity may be tried again: the first Ready opens it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(&model, &ui::AppModel::phaseChanged, this, [&model, open, connection] {
            if (!std::holds_alternative<ui::phase::Ready>(model.phase())) return;
            disconnect(*connection);
            open();
        });
    }
}

void RecordsHandOff::recordsSignalled() {
    if (open_) adopt();
}

void RecordsHandOff::adopt() {
    if (running_) {
        again_ = true;
        return;
    }
    run();
}

void RecordsHandOff::run() {
    running_ = true;
    again_ = false;
    folders_.clear();
    next_ = 0;
    if (!core_.ready()) return gathered({});
    ui::runOffQt(
        this, [gather = disk_.gather, places = places_] { return gather(places); },
        [](RecordsHandOff& handOff, std::vector<std::string> folders) { handOff.gathered(std::move(folders)); });
}

void RecordsHandOff::gathered(std::vector<std::string> folders) {
    std::erase_if(folders, [this](const std::string& folder) { return refused_.count(folder) > 0; });
    folders_ = std::move(folders);
    adoptNext();
}

void RecordsHandOff::adoptNext() {
    if (next_ >= folders_.size() || !core_.ready()) {
        runEnded();
        return;
    }
    const std::string folder = folders_[next_];
    core_.adopt(folder, [self = QPointer<RecordsHandOff>(this), folder](bool adopted) {
        if (!self) return;
        auto next = [](RecordsHandOff& handOff) {
            ++handOff.next_;
            handOff.adoptNext();
        };
        if (!adopted) {
            // Refused by a core that still runs: handing it over at every signal would only fail
            // again, unseen, for as long as the program runs.
            if (self->core_.ready() && self->refused_.insert(folder).second && self->core_.refused) {
                self->core_.refused(folder);
            }
            return next(*self);
        }
        // Deleted before the next folder is handed over, so a run that follows cannot list it again.
        ui::runOffQt(
            self.data(), [remove = self->disk_.remove, folder] { remove(folder); }, next);
    });
}

void RecordsHandOff::runEnded() {
    running_ = false;
    folders_.clear();
    if (again_) {
        run();
        return;
    }
    Q_EMIT settled();
}

}  // namespace twn::tray
