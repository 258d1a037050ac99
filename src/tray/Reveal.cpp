#include "tray/Reveal.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <utility>

namespace twn::tray {

Reveal::Reveal(QDBusConnection bus, ui::SystemLog& log, QString opener, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), log_(log), opener_(std::move(opener)) {}

Notice Reveal::cannotShowNotice(const QString& folder, Trouble trouble) {
    const char* body = trouble == Trouble::NoProgram ? CANNOT_SHOW_BODY : PROGRAM_FAILED_BODY;
    return Notice{.title = CANNOT_SHOW_TITLE, .body = body + folder.toStdString() + "."};
}

void Reveal::setOnCannotShow(std::function<void(const QString& folder, Trouble trouble)> cannotShow) {
    cannotShow_ = std::move(cannotShow);
}

void Reveal::cannotShow(const QString& folder, Trouble trouble, const QString& why) {
    log_.write(QStringLiteral("Could not show a received file's folder: %1").arg(why).toStdString());
    if (cannotShow_) cannotShow_(folder, trouble);
}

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
        openFolder(QFileInfo(first).absolutePath(), reply.error().name());
    });
}

void Reveal::openFolder(const QString& folder, const QString& why) {
    // The opener is watched to its end, as only its exit says whether it found a program. It has
    // no parent: one that waits for the file manager it started is left running when Tarnwick quits,
    // rather than ended with the file manager's window.
    auto* opener = new QProcess;
    opener->setProgram(opener_);
    opener->setArguments({QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    const auto failed = [reveal = QPointer<Reveal>(this), folder, why, opener](Trouble trouble, const QString& end) {
        opener->deleteLater();
        if (reveal) reveal->cannotShow(folder, trouble, why + QStringLiteral(", and ") + end);
    };
    connect(opener, &QProcess::finished, opener, [failed, opener](int code, QProcess::ExitStatus status) {
        if (code == 0 && status == QProcess::NormalExit) return opener->deleteLater();
        // Only the opener's own word says that nothing is set up: a program that is there and fails
        // wants another fix.
        const bool none = status == QProcess::NormalExit && code == OPENER_FOUND_NONE;
        const QString end = status == QProcess::NormalExit
                                ? QStringLiteral("%1 ended with status %2").arg(opener->program()).arg(code)
                                : QStringLiteral("%1 crashed").arg(opener->program());
        failed(none ? Trouble::NoProgram : Trouble::ProgramFailed, end);
    });
    connect(opener, &QProcess::errorOccurred, opener, [failed, opener](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failed(Trouble::NoProgram, QStringLiteral("%1 could not be started").arg(opener->program()));
        }
    });
    opener->start();
}

}  // namespace twn::tray
