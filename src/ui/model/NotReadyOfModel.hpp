#pragma once
// The facts of the model's start while it is not ready, as the lines that tell them need them: what
// the tray answers a share window that asks, and what the share window says of its own start when
// no tray answers.

#include "ui/model/AppModel.hpp"
#include "ui/texts/NotReadyTexts.hpp"

#include <optional>

namespace twn::ui {

/// Why `model` cannot send yet; none once it is ready.
[[nodiscard]] std::optional<NotReadyState> notReadyOf(const AppModel& model);

}  // namespace twn::ui
