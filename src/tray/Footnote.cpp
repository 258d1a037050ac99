/*
 * Sets the label up as plain, word-wrapped, caption-sized text in the secondary colour, whose
 * height may grow but never shrinks below its wrapped lines.
 */
#include "tray/Footnote.hpp"
#include "ui/look/Look.hpp"

namespace twn::tray {

Footnote::Footnote(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    ui::Look::keepSecondary(this);
    setFont(ui::Look::scaled(font(), ui::Look::CAPTION_SCALE));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setText(text);
}

}  // namespace twn::tray
