/*
 * Builds the row of one transfer from its id alone. Each constructor stores a lookup, for the
 * running list or the waiting list, in one variant, and follow wires the layout's buttons before
 * the first refresh. Every refresh, hold and cancel calls the stored lookup again, so a transfer
 * that has left its list draws an empty row, and presses on that row do nothing. A running
 * transfer is cancelled here; a waiting one only raises cancelRequested.
 */
#include "tray/TransferRowView.hpp"

#include "ui/model/AppModel.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QPointer>

#include <utility>

namespace twn::tray {

using shared::app::ActiveTransfer;
using shared::app::WaitingTransfer;

// The model is held through a QPointer, so a lookup made after the model is destroyed returns none
// instead of reading it, and the row then draws nothing.
TransferRowView::TransferRowView(std::string id, const ui::AppModel& model, QWidget* parent)
    : TransferRowView(std::move(id),
                      FindActive([model = QPointer<const ui::AppModel>(&model)](
                                     const std::string& wanted) -> std::optional<ActiveTransfer> {
                          if (!model) return std::nullopt;
                          return listedTransfer(model->transfers(), wanted);
                      }),
                      parent) {
    // Connected after delegation, so follow's first refresh has already drawn the row; each later
    // change of the running list redraws it.
    connect(&model, &ui::AppModel::transfersChanged, this, &TransferRowView::refresh);
}

TransferRowView::TransferRowView(std::string id, FindActive find, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), find_(std::move(find)), layout_(TransferRowLayout::filling(*this)) {
    follow();
}

TransferRowView::TransferRowView(std::string id, FindWaiting find, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), find_(std::move(find)), layout_(TransferRowLayout::filling(*this)) {
    follow();
}

// Both constructors that take a finder share this; the buttons are connected before the first
// drawing, so they act from the start.
void TransferRowView::follow() {
    connect(layout_, &TransferRowLayout::holdPressed, this, &TransferRowView::hold);
    connect(layout_, &TransferRowLayout::cancelPressed, this, &TransferRowView::cancel);
    refresh();
}

void TransferRowView::refresh() {
    std::visit(
        [this](const auto& find) {
            const auto transfer = find(id_);
            // The overload of contentOf is chosen by the type the finder yields, ActiveTransfer or
            // WaitingTransfer; none makes showContent draw nothing.
            layout_->showContent(transfer ? std::optional(contentOf(*transfer)) : std::nullopt);
        },
        find_);
}

TransferRowLayout::Content TransferRowView::contentOf(const ActiveTransfer& transfer) {
    const ActiveTransfer::Status& status = transfer.status();
    // Buttons that would reach nothing are not offered.
    const bool actionable = ui::actionable(transfer);
    return TransferRowLayout::Content{
        .incoming = transfer.incoming(),
        .active = !std::holds_alternative<shared::app::active_status::Paused>(status),
        .what = QString::fromStdString(ui::itemSummary(transfer.offer())),
        .fraction = ui::progressFraction(status),
        .status = QString::fromStdString(ui::statusLine(transfer.deviceName(), status)),
        .hold = actionable ? ui::holdControl(status) : ui::HoldControl::None,
        .cancel = actionable,
    };
}

// A waiting transfer is always drawn as incoming and not active. It leaves cancel at its default,
// true, so its cancel button shows.
TransferRowLayout::Content TransferRowView::contentOf(const WaitingTransfer& transfer) {
    return TransferRowLayout::Content{
        .incoming = true,
        .active = false,
        .what = QString::fromStdString(ui::itemSummary(transfer.offer())),
        .fraction = ui::waitingFraction(transfer),
        .status = QString::fromStdString(ui::waitingStatusLine(transfer)),
        .hold = ui::waitingHoldControl(transfer),
    };
}

void TransferRowView::hold(ui::HoldControl hold) const {
    std::visit(
        [&](const auto& find) {
            // The transfer is looked up at the moment of the press, so a press just after it
            // leaves its list does nothing; the hold the button showed is passed on as it is.
            if (const auto transfer = find(id_)) applyHold(*transfer, hold);
        },
        find_);
}

void TransferRowView::cancel() {
    if (const auto* find = std::get_if<FindActive>(&find_)) {
        if (const std::optional<ActiveTransfer> transfer = (*find)(id_)) transfer->cancel();
    } else if (std::get<FindWaiting>(find_)(id_)) {
        Q_EMIT cancelRequested(QString::fromStdString(id_));
    }
}

}  // namespace twn::tray
