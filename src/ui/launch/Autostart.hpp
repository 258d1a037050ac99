#pragma once
// Whether the tray program starts with the user's session: an XDG autostart entry,
// `$XDG_CONFIG_HOME/autostart/tarnwick.desktop`, which this class writes, removes and reads back.

#include "ui/launch/FileChange.hpp"

#include <QString>

#include <string_view>

namespace twn::ui {

class Autostart {
public:
    /// The autostart folder inside the config home.
    static constexpr std::string_view FOLDER = "autostart";
    static constexpr std::string_view FILE_NAME = "tarnwick.desktop";
    /// How much of an entry is read: ours is a few hundred bytes, and a file that is not one must not
    /// be read whole.
    static constexpr qint64 MAX_ENTRY_BYTES = 64 * 1024;

    using Change = FileChange;

    /// The autostart folder of this process's environment. Throws std::runtime_error when no home
    /// folder can be found at all.
    [[nodiscard]] static QString defaultFolder();
    /// The Exec value that starts `executable` without arguments: always quoted, with '"', '`', '$'
    /// and '\' escaped and '%' doubled, and then written as a desktop-entry string, whose own
    /// escaping doubles every backslash (so one '\' in a path becomes four).
    [[nodiscard]] static QString execValue(const QString& executable);

    /// Over the entry in `folder`, which need not exist yet.
    explicit Autostart(QString folder);

    [[nodiscard]] QString filePath() const;
    /// The entry is a readable file whose [Desktop Entry] group does not hide it (Hidden=true, or 1
    /// as GLib also reads it) within its first MAX_ENTRY_BYTES. Read from the disk on every call, so
    /// it tells the truth after a failed change or an edit by hand.
    [[nodiscard]] bool isEnabled() const;

    /// Writes an entry that starts `executablePath`, which must be absolute, replacing the file
    /// whole or not at all; makes the folder when it is missing.
    Change enable(const QString& executablePath);
    /// Removes the entry; made when there was none.
    Change disable();

private:
    QString folder_;
};

}  // namespace twn::ui
