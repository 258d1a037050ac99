#pragma once
// The user's choices that only the desktop programs read: whether transfers are announced, and
// whether received files are shown in the file manager. An INI file the user may also edit by hand.
// Every call reads or writes the disk: the tray keeps what it read (DesktopChoices) and calls these
// off the Qt thread.

#include "ui/launch/FileChange.hpp"

#include <QString>

#include <optional>
#include <string_view>

namespace twn::ui {

class Preferences {
public:
    /// The file's place inside the config home.
    static constexpr std::string_view FILE_NAME = "tarnwick/preferences.ini";
    static constexpr std::string_view NOTIFY_ABOUT_TRANSFERS = "notifyAboutTransfers";
    static constexpr std::string_view SHOW_RECEIVED_IN_FILE_MANAGER = "showReceivedInFileManager";
    /// The same choice as earlier versions wrote it: read while the new key is missing, and
    /// removed when the choice is next written.
    static constexpr std::string_view SHOW_RECEIVED_OLD_KEY = "showReceivedInFinder";
    /// A longer file is not the preferences: it is read as if it were empty, and never written over.
    static constexpr qint64 MAX_FILE_BYTES = 64 * 1024;

    /// Both choices as the file gives them.
    struct Values {
        bool notifyAboutTransfers = true;
        bool showReceivedInFileManager = false;
        friend bool operator==(const Values&, const Values&) = default;
    };

    /// The config home of this process's environment, the password database standing in for an
    /// unset HOME. Throws std::runtime_error when no home folder can be found at all.
    [[nodiscard]] static QString configHome();
    /// The file in configHome().
    [[nodiscard]] static QString defaultPath();

    /// Over the INI file at `path`, which need not exist yet.
    explicit Preferences(QString path);

    [[nodiscard]] const QString& path() const { return path_; }

    /// Both choices, from one reading of the file.
    [[nodiscard]] Values read() const;
    /// On unless the file says "false" or "0": a missing or mistyped value must not silence them.
    [[nodiscard]] bool notifyAboutTransfers() const;
    /// Off unless the file says "true" or "1".
    [[nodiscard]] bool showReceivedInFileManager() const;

    /// Each stores "true" or "false" in the [General] group, keeping every other line of the file
    /// as it is, and making the file and its folder when missing. The file is replaced whole or not
    /// at all; when it is not, the stored choice is the one before.
    FileChange setNotifyAboutTransfers(bool on);
    FileChange setShowReceivedInFileManager(bool on);

private:
    /// The file's text; none when it cannot be read, empty when it does not exist.
    [[nodiscard]] std::optional<QByteArray> contents() const;
    /// Writes `key` as a word, removing the older key it `replaces` when one is named.
    FileChange store(std::string_view key, bool on, std::string_view replaces = {});

    QString path_;
};

}  // namespace twn::ui
