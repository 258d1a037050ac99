#pragma once
// The question before the first send to a device, as the tray's panel and the share window show it.

#include "shared/trust/DevicePresentation.hpp"
#include "ui/texts/TransferTexts.hpp"
#include "ui/widgets/QuestionLayout.hpp"

namespace twn::ui {

class SendConfirmationView : public QuestionLayout {
    Q_OBJECT
public:
    static constexpr const char* TITLE = "Send to this device?";
    static constexpr const char* CAUTION =
        "You have not sent to this device before. Send only if you are sure it is the right one.";
    static constexpr const char* NO = "Don't Send";
    static constexpr const char* YES = SEND;

    /// `onAnswer` gets true for "Send".
    SendConfirmationView(const shared::trust::DevicePresentation& device, Answer onAnswer, QWidget* parent = nullptr);

    /// What the question about `device` shows: the caution always (the question is only asked of a
    /// device never sent to), and no detail.
    [[nodiscard]] static Content contentOf(const shared::trust::DevicePresentation& device);
};

}  // namespace twn::ui
