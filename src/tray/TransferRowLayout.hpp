#pragma once
// The one drawing of a transfer's row, running or waiting: its direction, what it carries, a
// progress bar, its status line, a hold button when one applies, and a cancel button. It shows
// what it is given and tells which button was pressed; the rows decide what either means.

#include "ui/look/Look.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QToolButton;

namespace twn::ui {
class ElidedName;
}

namespace twn::tray {

class TransferRowLayout : public QWidget {
    Q_OBJECT
public:
    /// What one row shows. `what` and `status` may carry a peer's text: always drawn as plain text.
    struct Content {
        /// The transfer comes to this computer.
        bool incoming = false;
        /// The transfer is not paused; only the direction icon shows it.
        bool active = true;
        QString what;
        /// From 0 to 1.
        double fraction = 0.0;
        QString status;
        ui::HoldControl hold = ui::HoldControl::None;
        /// The cancel button shows: false for a transfer nothing here can act on.
        bool cancel = true;
    };

    static constexpr int WIDTH = ui::Look::PANEL_WIDTH;
    static constexpr int HEIGHT = 58;
    static constexpr int SIDE_PADDING = 14;
    static constexpr int END_PADDING = 6;
    static constexpr int SPACING = 10;
    static constexpr int LINE_SPACING = 3;
    static constexpr int DIRECTION_ICON_SIZE = 22;
    static constexpr int BUTTON_ICON_SIZE = 16;
    static constexpr int PROGRESS_HEIGHT = ui::Look::PROGRESS_HEIGHT;
    /// Steps of the progress bar: fine enough that a large transfer still visibly moves.
    static constexpr int PROGRESS_STEPS = 1000;

    static constexpr const char* PAUSE_TIP = "Pause transfer";
    static constexpr const char* RESUME_TIP = "Resume transfer";
    static constexpr const char* CANCEL_TIP = "Cancel transfer";

    explicit TransferRowLayout(QWidget* parent = nullptr);
    /// Made as the whole of `row`. The row keeps a row's size even while it draws nothing, so that
    /// nothing moves under the pointer until its list is built again.
    [[nodiscard]] static TransferRowLayout* filling(QWidget& row);

    void setContent(const Content& content);
    /// Draws `content`, or nothing at all (no text, no button) when none.
    void showContent(const std::optional<Content>& content);
    /// The hold button shown now (None: no hold button).
    [[nodiscard]] ui::HoldControl hold() const { return hold_; }
    /// The cancel button shows.
    [[nodiscard]] bool cancels() const { return cancels_; }

Q_SIGNALS:
    /// The hold button was pressed; `hold` is what it showed.
    void holdPressed(twn::ui::HoldControl hold);
    void cancelPressed();

private:
    QLabel* direction_;
    ui::ElidedName* what_;
    QProgressBar* progress_;
    ui::ElidedName* status_;
    QToolButton* holdButton_;
    QToolButton* cancelButton_;
    ui::HoldControl hold_ = ui::HoldControl::None;
    bool cancels_ = true;
};

/// The first transfer of `listed` whose id is `id`, as it stands now; none once it is not listed.
template <typename Transfer>
[[nodiscard]] std::optional<Transfer> listedTransfer(const std::vector<Transfer>& listed, const std::string& id) {
    for (const Transfer& transfer : listed) {
        if (transfer.id() == id) return transfer;
    }
    return std::nullopt;
}

}  // namespace twn::tray
