#include "tray/Notifications.hpp"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace twn::tray::notifications_detail {

/// The pixels of the "image-data" hint, `(iiibiiay)`: the server needs no file and no loader.
struct ImageData {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ImageData& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowstride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ImageData& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowstride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.data;
    argument.endStructure();
    return argument;
}

}  // namespace twn::tray::notifications_detail

Q_DECLARE_METATYPE(twn::tray::notifications_detail::ImageData)

namespace twn::tray {

namespace {

using notifications_detail::ImageData;

/// Control characters would break a server's layout or its markup parser; tabs and unwanted line
/// breaks become spaces so words stay apart.
QString notificationsPlain(const QString& text, bool keepLineBreaks, qsizetype maxLength) {
    QString clean;
    clean.reserve(std::min(text.size(), maxLength + 1));
    for (const QChar c : text) {
        if (clean.size() > maxLength) break;
        if (c == u'\n' && keepLineBreaks) {
            clean.append(c);
        } else if (c == u'\n' || c == u'\r' || c == u'\t') {
            clean.append(u' ');
        } else if (c.category() != QChar::Other_Control) {
            clean.append(c);
        }
    }
    if (clean.size() <= maxLength) return clean;
    qsizetype cut = maxLength - 1;
    if (cut > 0 && clean.at(cut - 1).isHighSurrogate()) --cut;
    clean.truncate(cut);
    clean.append(u'\u2026');
    return clean;
}

QString notificationsFromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

ImageData notificationsImageData(const QImage& icon) {
    const QImage pixels = icon.convertToFormat(QImage::Format_RGBA8888);
    ImageData image;
    image.width = pixels.width();
    image.height = pixels.height();
    image.rowstride = static_cast<int>(pixels.bytesPerLine());
    image.data = QByteArray(reinterpret_cast<const char*>(pixels.constBits()), pixels.sizeInBytes());
    return image;
}

}  // namespace

Notifications::Notifications(QDBusConnection bus, ui::SystemLog& log, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), log_(log) {
    qDBusRegisterMetaType<ImageData>();
    bus_.connect(SERVICE, OBJECT_PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(SERVICE, OBJECT_PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
    askCapabilities();
}

Notifications::~Notifications() = default;

void Notifications::setOnOpen(std::function<void(const QString&)> onOpen) {
    onOpen_ = std::move(onOpen);
}

void Notifications::post(const Notice& notice) {
    if (bodyMarkup_) {
        send(notice);
    } else {
        held_.push_back(notice);
        if (held_.size() > MAX_HELD) held_.erase(held_.begin());
    }
}

QString Notifications::summaryText(const Notice& notice) {
    return notificationsPlain(notificationsFromUtf8(notice.title), false, MAX_SUMMARY_LENGTH);
}

QString Notifications::bodyText(const Notice& notice, bool serverReadsMarkup) {
    QString body;
    if (notice.subtitle) {
        body = notificationsPlain(notificationsFromUtf8(*notice.subtitle), false, MAX_SUMMARY_LENGTH);
        if (!notice.body.empty()) body.append(u'\n');
    }
    body.append(notificationsPlain(notificationsFromUtf8(notice.body), true, MAX_BODY_LENGTH));
    return serverReadsMarkup ? body.toHtmlEscaped() : body;
}

void Notifications::askCapabilities() {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, OBJECT_PATH, INTERFACE, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QStringList> reply = *answered;
        // A server that cannot say is taken as one without markup: its notices then show a stray
        // "&amp;" at worst, never a peer's text read as markup. Its failure is logged per notice.
        bodyMarkup_ = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        std::vector<Notice> held = std::exchange(held_, {});
        for (const Notice& notice : held) send(notice);
    });
}

void Notifications::send(const Notice& notice) {
    QStringList actions;
    if (notice.path) {
        actions << QString::fromLatin1(DEFAULT_ACTION) << QString::fromLatin1(SHOW_IN_FOLDER_LABEL)
                << QString::fromLatin1(SHOW_IN_FOLDER_ACTION) << QString::fromLatin1(SHOW_IN_FOLDER_LABEL);
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(DESKTOP_ENTRY));
    hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(SOUND_NAME));
    if (notice.icon && !notice.icon->isNull()) {
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(notificationsImageData(*notice.icon)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, OBJECT_PATH, INTERFACE, QStringLiteral("Notify"));
    call << QString::fromLatin1(APP_NAME) << 0U << QString() << summaryText(notice)
         << bodyText(notice, bodyMarkup_.value_or(false)) << actions << hints << -1;

    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    std::optional<QString> path;
    if (notice.path) path = notificationsFromUtf8(*notice.path);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path = std::move(path), order = posted_++](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                const QDBusPendingReply<uint> reply = *answered;
                if (reply.isError()) {
                    const QString line = QStringLiteral("A notice was not shown: %1 (%2)")
                                             .arg(reply.error().message(), reply.error().name());
                    log_.write(line.toStdString());
                    return;
                }
                if (!path) return;
                const uint id = reply.value();
                // A server may give a closed notice's id to a new one: the new notice takes its place.
                if (paths_.contains(id)) forgetShown(id);
                shown_.emplace(order, id);
                paths_.insert(id, *path);
                while (paths_.size() > MAX_SHOWN_PATHS && !shown_.empty()) {
                    paths_.remove(shown_.begin()->second);
                    shown_.erase(shown_.begin());
                }
            });
}

void Notifications::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != QLatin1String(DEFAULT_ACTION) && actionKey != QLatin1String(SHOW_IN_FOLDER_ACTION)) return;
    const auto found = paths_.constFind(id);
    if (found == paths_.constEnd()) return;
    // A copy: the callback may post a notice that changes the map.
    const QString path = found.value();
    if (onOpen_) onOpen_(path);
}

void Notifications::onNotificationClosed(uint id, uint /*reason*/) {
    if (paths_.remove(id) > 0) forgetShown(id);
}

void Notifications::forgetShown(uint id) {
    std::erase_if(shown_, [id](const auto& entry) { return entry.second == id; });
}

}  // namespace twn::tray
