#pragma once
// The row of one transfer: a running one, incoming or outgoing, or an incoming one that waits for its
// sender to come back with data held here. It keeps only the transfer's id: at every change of the
// list, and at every press of a button, it looks the transfer up again, so it always shows and acts on
// the transfer as it stands, and draws nothing once the transfer has left the list. A waiting
// transfer's cancel does not act: it asks whoever shows the row, who asks the user first, since
// cancelling throws away what was already received.

#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "tray/TransferRowLayout.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace twn::ui {
class AppModel;
}

namespace twn::tray {

class TransferRowView : public QWidget {
    Q_OBJECT
public:
    /// The running transfer with this id as it stands now; none once it is not listed.
    using FindActive = std::function<std::optional<shared::app::ActiveTransfer>(const std::string& id)>;
    /// The waiting transfer with this id as it stands now; none once it is not listed.
    using FindWaiting = std::function<std::optional<shared::app::WaitingTransfer>(const std::string& id)>;

    /// Follows the model's running `transfers`.
    TransferRowView(std::string id, const ui::AppModel& model, QWidget* parent = nullptr);
    /// Follows whatever `find` reads; whoever changes that list calls `refresh`.
    TransferRowView(std::string id, FindActive find, QWidget* parent = nullptr);
    TransferRowView(std::string id, FindWaiting find, QWidget* parent = nullptr);

    [[nodiscard]] const std::string& id() const { return id_; }
    /// The row is of a waiting transfer, not a running one.
    [[nodiscard]] bool waiting() const { return std::holds_alternative<FindWaiting>(find_); }
    /// Draws the transfer as it stands now, or nothing.
    void refresh();

    /// What the row of `transfer` shows.
    [[nodiscard]] static TransferRowLayout::Content contentOf(const shared::app::ActiveTransfer& transfer);
    [[nodiscard]] static TransferRowLayout::Content contentOf(const shared::app::WaitingTransfer& transfer);

Q_SIGNALS:
    /// The user pressed cancel on the row of the waiting transfer `id`, still listed then.
    void cancelRequested(const QString& id);

private:
    using Find = std::variant<FindActive, FindWaiting>;

    void follow();
    void hold(ui::HoldControl hold) const;
    void cancel();

    std::string id_;
    Find find_;
    TransferRowLayout* layout_;
};

}  // namespace twn::tray
