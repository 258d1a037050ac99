#include "tray/Reveal.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace twn::tray {

Reveal::Reveal(QDBusConnection bus, ui::SystemLog& log, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), log_(log) {}

void Reveal::show(const QStringList& paths) {
    if (paths.isEmpty()) return;
    QStringList uris;
    for (const QString& path : paths) uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, OBJECT_PATH, INTERFACE, QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const QString first = paths.front();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, first](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<> reply = *answered;
        if (!reply.isError()) return;
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(first).absolutePath());
        if (!QDesktopServices::openUrl(folder)) {
            log_.write(
                QStringLiteral("Could not show a received file's folder: %1").arg(reply.error().name()).toStdString());
        }
    });
}

}  // namespace twn::tray
