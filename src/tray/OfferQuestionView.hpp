#pragma once
// The question about an incoming offer that the device's settings leave to the user: who offers,
// what and how much, and a caution when the device was never accepted from.

#include "core/admission/PromptRequest.hpp"
#include "ui/widgets/QuestionLayout.hpp"

namespace twn::tray {

class OfferQuestionView : public ui::QuestionLayout {
    Q_OBJECT
public:
    static constexpr const char* TITLE = "Incoming from";
    static constexpr const char* CAUTION =
        "You have never accepted anything from this device. Accept only if you expect it.";
    static constexpr const char* NO = "Decline";
    static constexpr const char* YES = "Accept";

    /// `onAnswer` gets true for "Accept".
    OfferQuestionView(const core::admission::PromptRequest& request, Answer onAnswer, QWidget* parent = nullptr);

    /// What the question about `request` shows: the offer's summary and total size as the detail,
    /// the caution only for a device that is not known.
    [[nodiscard]] static Content contentOf(const core::admission::PromptRequest& request);
};

}  // namespace twn::tray
