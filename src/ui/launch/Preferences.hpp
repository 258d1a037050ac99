#pragma once
// The user's choices that only the desktop programs read: whether transfers are announced, and
// whether received files are shown in the file manager. An INI file the user may also edit by hand,
// read afresh on every question so such an edit counts at once.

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

    /// The config home of this process's environment, the password database standing in for an
    /// unset HOME. Throws std::runtime_error when no home folder can be found at all.
    [[nodiscard]] static QString configHome();
    /// The file in configHome().
    [[nodiscard]] static QString defaultPath();

    /// Over the INI file at `path`, which need not exist yet.
    explicit Preferences(QString path);

    [[nodiscard]] const QString& path() const { return path_; }

    /// On unless the file says "false" or "0": a missing or mistyped value must not silence them.
    [[nodiscard]] bool notifyAboutTransfers() const;
    /// Off unless the file says "true" or "1".
    [[nodiscard]] bool showReceivedInFileManager() const;

    /// Each stores "true" or "false", making the file and its folder when missing; false when the
    /// file could not be written, and the stored choice is then the one before.
    [[nodiscard]] bool setNotifyAboutTransfers(bool on);
    [[nodiscard]] bool setShowReceivedInFileManager(bool on);

private:
    /// The stored text of `key`, empty when there is none.
    [[nodiscard]] QString stored(std::string_view key) const;
    /// Writes `key` as a word, removing the older key it `replaces` when one is named; false when
    /// the file could not be written.
    [[nodiscard]] bool store(std::string_view key, bool on, std::string_view replaces = {});

    QString path_;
};

}  // namespace twn::ui
