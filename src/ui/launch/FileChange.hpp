#pragma once
// How a change of a file that the desktop programs write for the user ended (a preference, the
// autostart entry, the file manager's entries), and the one way they write such a file.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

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

    /// Makes `bytes` the whole of the file at `path`, or leaves the file as it was: written beside
    /// it and renamed over it, the folder made first where it is missing. A new file gets
    /// `permissions` when given; otherwise those a new file gets, or the replaced file's. Blocking.
    [[nodiscard]] static FileChange written(const QString& path, const QByteArray& bytes,
                                            std::optional<QFileDevice::Permissions> permissions = std::nullopt);
};

}  // namespace twn::ui
