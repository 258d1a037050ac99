#include "tray/Footnote.hpp"
#include "ui/look/Look.hpp"

#include <QPalette>

#include <cmath>

namespace twn::tray {

Footnote::Footnote(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // The palette's own secondary text colour follows the theme, light or dark.
    setForegroundRole(QPalette::PlaceholderText);
    setFont(captionFont(font()));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setText(text);
}

QFont Footnote::captionFont(QFont font) {
    return ui::Look::scaled(std::move(font), CAPTION_SCALE);
}

}  // namespace twn::tray
