#pragma once
// How a change of a file that the desktop programs write for the user ended (a preference, the
// autostart entry, the file manager's entries).

#include <QString>

namespace twn::ui {

struct [[nodiscard]] FileChange {
    bool made = false;
    /// Why it was not made, in words for the user; empty when it was.
    QString failure;

    explicit operator bool() const { return made; }

    /// A write of `path` that failed with the file's own `error` text, naming the path once.
    [[nodiscard]] static FileChange notWritten(const QString& path, const QString& error) {
        if (error.contains(path)) return {false, error + u'.'};
        return {false, QStringLiteral("Cannot write %1: %2").arg(path, error)};
    }
};

}  // namespace twn::ui
