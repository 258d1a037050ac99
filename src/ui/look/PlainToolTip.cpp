/*
 * Escapes the text and puts it in a qt tag and a pre-wrap span, so Qt shows it literally with its
 * spaces.
 */
#include "ui/look/PlainToolTip.hpp"

namespace twn::ui {

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<qt><span style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</span></qt>");
}

}  // namespace twn::ui
