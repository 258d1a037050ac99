/*
 * Maps each Icon to a pair of a freedesktop theme name and a compiled-in resource path through one
 * switch, and every public lookup goes through it. icon() asks the theme first and falls back to
 * our drawing. The tray has an empty theme name, so it always gets ours. The symbolic tray icons
 * pick one of two drawings by how light a panel colour is, taking the application palette's colour
 * when no panel colour is given. Nothing is kept between calls.
 */
#include "ui/texts/Icons.hpp"

#include <QGuiApplication>
#include <QPalette>

#include <stdexcept>

namespace twn::ui {

namespace {

// Both members point at string literals, so they stay valid after iconSource returns.
struct IconSource {
    const char* themeName;
    const char* resource;
};

// The switch names every enumerator, so the throw after it is reached only by a value outside the
// enumeration, such as one cast from an integer.
IconSource iconSource(Icon which) {
    switch (which) {
        case Icon::Tray:
            // The empty theme name is what makes icon() skip the theme lookup for the tray.
            return {"", ":/icons/tarnwick.svg"};
        case Icon::Sending:
            return {"go-up", ":/icons/sending.svg"};
        case Icon::Receiving:
            return {"go-down", ":/icons/receiving.svg"};
        case Icon::Pause:
            return {"media-playback-pause", ":/icons/pause.svg"};
        case Icon::Resume:
            return {"media-playback-start", ":/icons/resume.svg"};
        case Icon::Cancel:
            return {"process-stop", ":/icons/cancel.svg"};
        case Icon::Verified:
            return {"security-high", ":/icons/verified.svg"};
        case Icon::Warning:
            return {"dialog-warning", ":/icons/warning.svg"};
        case Icon::Phone:
            return {"phone", ":/icons/phone.svg"};
        case Icon::Computer:
            return {"computer", ":/icons/computer.svg"};
        case Icon::Nearby:
            return {"network-wireless", ":/icons/nearby.svg"};
        case Icon::Transfers:
            return {"network-transmit-receive", ":/icons/transfers.svg"};
    }
    throw std::invalid_argument("no such icon");
}

}  // namespace

QIcon Icons::icon(Icon which) {
    const QString name = themeName(which);
    // The tray has no theme name, so it is always our own drawing, never the theme's.
    if (name.isEmpty()) return bundled(which);
    // QIcon::fromTheme returns the bundled drawing given as its fallback when the theme has no
    // icon by that name.
    return QIcon::fromTheme(name, bundled(which));
}

QIcon Icons::trayFor(const QColor& panel) {
    // Panels rarely match the window palette exactly, but a dark theme's panels are dark too.
    constexpr int DARK_BELOW = 128;
    // lightness() runs from 0 to 255, so 128 splits it in half: a panel of lightness 127 gets the
    // light strokes for a dark panel, one of 128 the dark strokes.
    return QIcon(panel.lightness() < DARK_BELOW ? QStringLiteral(":/icons/tray-on-dark.svg")
                                                : QStringLiteral(":/icons/tray-on-light.svg"));
}

QIcon Icons::symbolicTray() {
    // Takes the palette's window background as the panel colour, relying on trayFor's rule that
    // dark themes have dark panels.
    return trayFor(QGuiApplication::palette().color(QPalette::Window));
}

QIcon Icons::bundled(Icon which) {
    return QIcon(resourcePath(which));
}

QString Icons::themeName(Icon which) {
    // fromLatin1 is enough because every name and path in iconSource is ASCII.
    return QString::fromLatin1(iconSource(which).themeName);
}

QString Icons::resourcePath(Icon which) {
    return QString::fromLatin1(iconSource(which).resource);
}

}  // namespace twn::ui
