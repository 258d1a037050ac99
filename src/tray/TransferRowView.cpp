#include "tray/TransferRowView.hpp"

#include "ui/model/AppModel.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QPointer>

#include <utility>
#include <variant>

namespace twn::tray {

using shared::app::ActiveTransfer;

TransferRowView::TransferRowView(std::string id, const ui::AppModel& model, QWidget* parent)
    : TransferRowView(
          std::move(id),
          [model = QPointer<const ui::AppModel>(&model)](const std::string& wanted) -> std::optional<ActiveTransfer> {
              if (!model) return std::nullopt;
              return listedTransfer(model->transfers(), wanted);
          },
          parent) {
    connect(&model, &ui::AppModel::transfersChanged, this, &TransferRowView::refresh);
}

TransferRowView::TransferRowView(std::string id, Find find, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), find_(std::move(find)), layout_(TransferRowLayout::filling(*this)) {
    connect(layout_, &TransferRowLayout::holdPressed, this, &TransferRowView::hold);
    connect(layout_, &TransferRowLayout::cancelPressed, this, &TransferRowView::cancel);
    refresh();
}

void TransferRowView::refresh() {
    const std::optional<ActiveTransfer> transfer = find_(id_);
    layout_->showContent(transfer ? std::optional(contentOf(*transfer)) : std::nullopt);
}

TransferRowLayout::Content TransferRowView::contentOf(const ActiveTransfer& transfer) {
    const ActiveTransfer::Status& status = transfer.status();
    return TransferRowLayout::Content{
        .incoming = transfer.incoming(),
        .active = !std::holds_alternative<shared::app::active_status::Paused>(status),
        .what = QString::fromStdString(ui::itemSummary(transfer.offer())),
        .fraction = ui::progressFraction(status),
        .status = QString::fromStdString(ui::statusLine(transfer.deviceName(), status)),
        .hold = ui::holdControl(status),
    };
}

void TransferRowView::hold(ui::HoldControl hold) const {
    if (const std::optional<ActiveTransfer> transfer = find_(id_)) applyHold(*transfer, hold);
}

void TransferRowView::cancel() const {
    if (const std::optional<ActiveTransfer> transfer = find_(id_)) transfer->cancel();
}

}  // namespace twn::tray
