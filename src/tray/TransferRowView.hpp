#pragma once
// The row of one running transfer, incoming or outgoing. It keeps only the transfer's id: at every
// change of the list, and at every press of a button, it looks the transfer up again, so it always
// shows and acts on the transfer as it stands, and draws nothing once the transfer has left the list.

#include "shared/app/ActiveTransfer.hpp"
#include "tray/TransferRowLayout.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace twn::ui {
class AppModel;
}

namespace twn::tray {

class TransferRowView : public QWidget {
    Q_OBJECT
public:
    /// The transfer with this id as it stands now; none once it is not listed.
    using Find = std::function<std::optional<shared::app::ActiveTransfer>(const std::string& id)>;

    /// Follows the model's `transfers`.
    TransferRowView(std::string id, const ui::AppModel& model, QWidget* parent = nullptr);
    /// Follows whatever `find` reads; whoever changes that list calls `refresh`.
    TransferRowView(std::string id, Find find, QWidget* parent = nullptr);

    [[nodiscard]] const std::string& id() const { return id_; }
    /// Draws the transfer as it stands now, or nothing.
    void refresh();

    /// What the row of `transfer` shows.
    [[nodiscard]] static TransferRowLayout::Content contentOf(const shared::app::ActiveTransfer& transfer);

private:
    void hold(ui::HoldControl hold) const;
    void cancel() const;

    std::string id_;
    Find find_;
    TransferRowLayout* layout_;
};

}  // namespace twn::tray
