#include "tray/OfferQuestionView.hpp"

#include "ui/texts/ByteCount.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace twn::tray {

OfferQuestionView::OfferQuestionView(const core::admission::PromptRequest& request, Answer onAnswer, QWidget* parent)
    : QuestionLayout(contentOf(request), std::move(onAnswer), parent) {}

ui::QuestionLayout::Content OfferQuestionView::contentOf(const core::admission::PromptRequest& request) {
    // The byte count refuses a negative size; an offer's sizes are checked where they are read from
    // the peer, so one here is not a peer's doing, and the question is still worth asking.
    const std::int64_t total = std::max<std::int64_t>(0, ui::offerTotalBytes(request.offer));
    const QString detail = QString::fromStdString(ui::itemSummary(request.offer) + std::string(ui::STATUS_SEPARATOR)) +
                           ui::ByteCount::text(total);
    std::optional<QString> caution;
    if (!request.isKnown) caution = QString::fromUtf8(CAUTION);
    return Content{
        QString::fromUtf8(TITLE), ui::DeviceLabel::Fields::of(request), detail, caution, QString::fromUtf8(NO),
        QString::fromUtf8(YES)};
}

}  // namespace twn::tray
