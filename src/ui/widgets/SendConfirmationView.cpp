/*
 * Builds the first-send question on the shared question layout from fixed texts and the device's
 * fields, with no detail.
 */
#include "ui/widgets/SendConfirmationView.hpp"

namespace twn::ui {

SendConfirmationView::SendConfirmationView(const shared::trust::DevicePresentation& device, Answer onAnswer,
                                           QWidget* parent)
    : QuestionLayout(contentOf(device), std::move(onAnswer), parent) {}

// Arguments follow Content's field order: title, device, detail, caution, no, yes.
QuestionLayout::Content SendConfirmationView::contentOf(const shared::trust::DevicePresentation& device) {
    return Content{QString::fromUtf8(TITLE),   DeviceLabel::Fields::of(device), std::nullopt,
                   QString::fromUtf8(CAUTION), QString::fromUtf8(NO),           QString::fromUtf8(YES)};
}

}  // namespace twn::ui
