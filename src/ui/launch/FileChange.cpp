/*
 * Writes a whole file through QSaveFile, which writes beside the target and renames over it on
 * commit; any failed step (making the folder, opening, writing every byte, setting permissions,
 * committing) returns a FileChange saying why.
 */
#include "ui/launch/FileChange.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace twn::ui {

FileChange FileChange::written(const QString& path, const QByteArray& bytes,
                               std::optional<QFileDevice::Permissions> permissions) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return {false, QStringLiteral("Cannot create the folder %1.").arg(folder)};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        (permissions && !file.setPermissions(*permissions)) || !file.commit()) {
        return notWritten(path, file.errorString());
    }
    return {true, {}};
}

}  // namespace twn::ui
