/*
 * Draws one waiting incoming transfer by its id, and acts on it, through a single lookup. The
 * model constructor wraps the model's waiting list and redraws on waitingChanged; the other
 * constructor takes any finder. Every refresh, hold and cancel repeats the lookup, so a transfer
 * gone from the list shows an empty row and ignores presses.
 */
#include "tray/WaitingRowView.hpp"

#include "ui/model/AppModel.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace twn::tray {

using shared::app::WaitingTransfer;

WaitingRowView::WaitingRowView(std::string id, const ui::AppModel& model, QWidget* parent)
    : WaitingRowView(
          std::move(id),
          [model = QPointer<const ui::AppModel>(&model)](const std::string& wanted) -> std::optional<WaitingTransfer> {
              // A destroyed model yields none here rather than being read.
              if (!model) return std::nullopt;
              return listedTransfer(model->waiting(), wanted);
          },
          parent) {
    connect(&model, &ui::AppModel::waitingChanged, this, &WaitingRowView::refresh);
}

WaitingRowView::WaitingRowView(std::string id, Find find, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), find_(std::move(find)), layout_(TransferRowLayout::filling(*this)) {
    connect(layout_, &TransferRowLayout::holdPressed, this, &WaitingRowView::hold);
    connect(layout_, &TransferRowLayout::cancelPressed, this, &WaitingRowView::cancel);
    refresh();
}

void WaitingRowView::refresh() {
    const std::optional<WaitingTransfer> transfer = find_(id_);
    layout_->showContent(transfer ? std::optional(contentOf(*transfer)) : std::nullopt);
}

// Builds the same content as TransferRowView's waiting overload: incoming, not active, with cancel
// left at true so the button shows.
TransferRowLayout::Content WaitingRowView::contentOf(const WaitingTransfer& transfer) {
    return TransferRowLayout::Content{
        .incoming = true,
        .active = false,
        .what = QString::fromStdString(ui::itemSummary(transfer.offer())),
        .fraction = ui::waitingFraction(transfer),
        .status = QString::fromStdString(ui::waitingStatusLine(transfer)),
        .hold = ui::waitingHoldControl(transfer),
    };
}

void WaitingRowView::hold(ui::HoldControl hold) const {
    if (const std::optional<WaitingTransfer> transfer = find_(id_)) applyHold(*transfer, hold);
}

void WaitingRowView::cancel() {
    // Cancel only reports the id, and only while the transfer is still listed; nothing is thrown
    // away here.
    if (find_(id_)) Q_EMIT cancelRequested(QString::fromStdString(id_));
}

}  // namespace twn::tray
