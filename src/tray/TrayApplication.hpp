#pragma once
// The tray program's life: at launch it reads the configuration, makes the folders and creates its
// long-lived objects in a fixed order (the notices, the user's desktop choices, the model, what the
// user sees, the questions, the records hand-off), then starts the core; at the end it closes the
// core in order, whether the user quits, a signal asks, or the session ends (its bus or its display
// goes), and the process is gone within QUIT_LIMIT.

#include "tray/DesktopChoices.hpp"
#include "tray/Notifications.hpp"
#include "tray/Notifier.hpp"
#include "tray/QuestionPresenter.hpp"
#include "tray/RecordsHandOff.hpp"
#include "tray/Reveal.hpp"
#include "ui/launch/QuitWatchdog.hpp"
#include "ui/launch/SingleInstance.hpp"
#include "ui/model/AppModel.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace twn::tray {

class TrayApplication final : public QObject {
    Q_OBJECT
public:
    /// How long the orderly end may take before the process ends without waiting any longer.
    static constexpr std::chrono::milliseconds QUIT_LIMIT = ui::QuitWatchdog::LIMIT;
    /// How often the session bus is looked at while the program runs: the bus goes only with the
    /// session, which the program must then leave as it does when the display goes.
    static constexpr std::chrono::milliseconds BUS_CHECK_INTERVAL{500};

    /// What the user sees of the application (the tray icon with its menu, or a window where no
    /// tray is): `owner` keeps it alive, `activate` shows it when a later start asks.
    struct Front {
        std::unique_ptr<QObject> owner;
        std::function<void()> activate;
    };
    /// Makes the front over the model and the desktop's choices, which outlive it; it calls `quit`
    /// when the user chooses to quit.
    using MakeFront = std::function<Front(ui::AppModel& model, DesktopChoices& choices, std::function<void()> quit)>;

    /// The tray icon with its menu and panels, or where no tray is a small window with the same
    /// content; the settings window and the file manager's entries behind them.
    [[nodiscard]] static Front menuBarFront(ui::AppModel& model, DesktopChoices& choices, std::function<void()> quit);

    /// Over the single-instance claim of this process, which tells it the later starts' words. The
    /// model is made with `modelOptions` (the program's take the defaults).
    explicit TrayApplication(ui::SingleInstance& instance, MakeFront makeFront = &TrayApplication::menuBarFront,
                             ui::AppModel::Options modelOptions = {}, QObject* parent = nullptr);
    ~TrayApplication() override;

    TrayApplication(const TrayApplication&) = delete;
    TrayApplication& operator=(const TrayApplication&) = delete;

    /// Routes SIGINT, SIGTERM and SIGHUP (a closed terminal) into `quit` through the Qt loop. One
    /// application per process.
    void quitOnSignals();

    /// Reads the configuration, makes the folders, creates the objects in order and starts the
    /// core; returns without waiting for it. Throws std::runtime_error, with a message for the user,
    /// when there is no home folder or a folder cannot be used.
    void launch();

    /// Closes the core, then leaves the Qt loop; when the process has not ended within QUIT_LIMIT, it
    /// ends without waiting any longer, whatever it waits for (every document is written whole or not
    /// at all, and a receive that was cut goes on at the next start). The limit holds from the first
    /// of this call, a signal or the end of the loop, and ends the process: a test calls it only in a
    /// process of its own.
    /// A second call does nothing more.
    void quit();

    /// The model once launched; none before.
    [[nodiscard]] ui::AppModel* model() const { return model_.get(); }

private:
    /// Quits once a session bus that was there at the launch has gone.
    void watchSessionBus();
    /// The session or Qt itself ends the loop: close the core before the objects go.
    void closeBeforeTheEnd();

    ui::SingleInstance& instance_;
    MakeFront makeFront_;
    ui::AppModel::Options modelOptions_;
    bool quitting_ = false;
    QObject* signals_ = nullptr;

    // In the order of creation; destroyed in reverse, the model before the notices it may still tell.
    std::unique_ptr<Reveal> reveal_;
    std::unique_ptr<Notifications> notifications_;
    std::unique_ptr<DesktopChoices> choices_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<ui::AppModel> model_;
    Front front_;
    std::unique_ptr<QuestionPresenter> questions_;
    std::unique_ptr<RecordsHandOff> handOff_;
};

}  // namespace twn::tray
