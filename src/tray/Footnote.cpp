#include "tray/Footnote.hpp"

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
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * CAPTION_SCALE);
    } else {
        font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * CAPTION_SCALE)));
    }
    return font;
}

}  // namespace twn::tray
