#pragma once
// The icons the interface uses, each by its freedesktop name so it matches the user's theme, with a
// drawing of our own compiled in for a theme that lacks it. The tray's icon is always ours: it is
// how the user finds Tarnwick among the other tray icons.

#include <QColor>
#include <QIcon>
#include <QString>

#include <array>

namespace twn::ui {

enum class Icon {
    Tray,
    Sending,
    Receiving,
    Pause,
    Resume,
    Cancel,
    Verified,
    Warning,
    Phone,
    Computer,
    Nearby,
    Transfers
};

class Icons {
public:
    static constexpr std::array ALL = {Icon::Tray,   Icon::Sending,  Icon::Receiving, Icon::Pause,
                                       Icon::Resume, Icon::Cancel,   Icon::Verified,  Icon::Warning,
                                       Icon::Phone,  Icon::Computer, Icon::Nearby,    Icon::Transfers};

    Icons() = delete;

    /// The theme's icon, or ours where the theme has none; ours alone for the tray.
    [[nodiscard]] static QIcon icon(Icon which);
    /// Our own drawing, whatever the theme.
    [[nodiscard]] static QIcon bundled(Icon which);
    [[nodiscard]] static QIcon tray() { return bundled(Icon::Tray); }
    /// The tray's symbolic icon, drawn in one colour that stands out on a panel of `panel`'s
    /// lightness: dark strokes on a light panel, light strokes on a dark one.
    [[nodiscard]] static QIcon trayFor(const QColor& panel);
    /// The symbolic icon for the panel colour the application's palette suggests.
    [[nodiscard]] static QIcon symbolicTray();

    /// The freedesktop name looked up in the theme; empty for the tray.
    [[nodiscard]] static QString themeName(Icon which);
    /// The resource of our drawing (":/icons/NAME.svg").
    [[nodiscard]] static QString resourcePath(Icon which);
};

}  // namespace twn::ui
