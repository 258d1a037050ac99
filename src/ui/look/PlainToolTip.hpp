#pragma once
// Tooltips that show a text exactly as written, for names and file names that come from other
// devices. Qt reads a tooltip as rich text when it merely looks like some ("<b>x</b>"), and escaping
// alone is not enough: an escaped text without a tag is read as plain, so "Tom & Jerry" would show
// as "Tom &amp; Jerry".

#include <QString>

namespace twn::ui {

/// The tooltip that shows `text` literally, spaces kept; empty for an empty text.
[[nodiscard]] QString plainToolTip(const QString& text);

}  // namespace twn::ui
