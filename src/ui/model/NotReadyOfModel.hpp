#pragma once
// The facts of the model's start while it is not ready, as the lines that tell them need them: the
// same for the tray, which shows and answers them, and the share window, which shows its own when no
// tray answers.

#include "ui/model/AppModel.hpp"
#include "ui/texts/NotReadyTexts.hpp"

#include <optional>

namespace twn::ui {

/// Why `model` cannot send yet; none once it is ready.
[[nodiscard]] std::optional<NotReadyState> notReadyOf(const AppModel& model);

}  // namespace twn::ui
