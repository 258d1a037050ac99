#pragma once
// The row of one incoming transfer that waits for its sender to come back, with data held here.
// Like a running transfer's row it keeps only the id and looks the transfer up again at every change
// and every press. Its cancel does not act: it asks whoever shows the row, who asks the user first,
// since cancelling throws away what was already received.

#include "shared/app/WaitingTransfer.hpp"
#include "tray/TransferRowLayout.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace twn::ui {
class AppModel;
}

namespace twn::tray {

class WaitingRowView : public QWidget {
    Q_OBJECT
public:
    /// The waiting transfer with this id as it stands now; none once it is not listed.
    using Find = std::function<std::optional<shared::app::WaitingTransfer>(const std::string& id)>;

    /// Follows the model's `waiting`.
    WaitingRowView(std::string id, const ui::AppModel& model, QWidget* parent = nullptr);
    /// Follows whatever `find` reads; whoever changes that list calls `refresh`.
    WaitingRowView(std::string id, Find find, QWidget* parent = nullptr);

    [[nodiscard]] const std::string& id() const { return id_; }
    /// Draws the transfer as it stands now, or nothing.
    void refresh();

    /// What the row of `transfer` shows.
    [[nodiscard]] static TransferRowLayout::Content contentOf(const shared::app::WaitingTransfer& transfer);

Q_SIGNALS:
    /// The user pressed cancel on the row of the waiting transfer `id`, still listed then.
    void cancelRequested(const QString& id);

private:
    void hold(ui::HoldControl hold) const;
    void cancel();

    std::string id_;
    Find find_;
    TransferRowLayout* layout_;
};

}  // namespace twn::tray
