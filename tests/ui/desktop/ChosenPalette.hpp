// TWN_PALETTE=dark draws the views of the desktop tests and of twn-view-pictures in a dark palette, so
// that a person can look at the same views light and dark; unset, the style's own light palette stays.
#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace twn::test {

// A dark palette of the kind desktops set: light text on dark grey, the frame colours derived from
// the button's as Qt derives them, a blue selection.
inline QPalette darkTestPalette() {
    QPalette dark(QColor(0x3b, 0x3f, 0x44), QColor(0x2a, 0x2e, 0x32));
    const QColor text(0xee, 0xf0, 0xf1);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText, QPalette::BrightText}) {
        dark.setColor(role, text);
    }
    dark.setColor(QPalette::Base, QColor(0x1e, 0x21, 0x24));
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x29, 0x2d));
    dark.setColor(QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::PlaceholderText, QColor(0x92, 0x97, 0x9c));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    const QColor disabled(0x6e, 0x73, 0x78);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Disabled, role, disabled);
    }
    return dark;
}

// Sets the palette TWN_PALETTE asks for on the application; call it before any window is made.
inline void useChosenPalette() {
    if (qEnvironmentVariable("TWN_PALETTE") == QLatin1String("dark")) QApplication::setPalette(darkTestPalette());
}

}  // namespace twn::test
