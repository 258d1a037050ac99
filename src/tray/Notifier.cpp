#include "tray/Notifier.hpp"

#include "tray/DesktopChoices.hpp"
#include "ui/model/QtPosting.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QStringList>

#include <utility>
#include <variant>

namespace twn::tray {

namespace {

using core::admission::InboundOutcome;
namespace send_result = core::sender::send_result;

/// Standard Base64 as a phone writes it: padded to whole quartets, no line breaks, no spaces.
bool notifierStrictBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    const std::size_t padding = text.ends_with("==") ? 2 : (text.ends_with('=') ? 1 : 0);
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool inAlphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!inAlphabet) return false;
    }
    return true;
}

}  // namespace

Notifier::Notifier(Notifications& notifications, Reveal& reveal, const DesktopChoices& preferences,
                   DecodeIcon decodeIcon, QObject* parent)
    : ui::AppEvents(parent),
      notifications_(notifications),
      reveal_(reveal),
      preferences_(preferences),
      decodeIcon_(std::move(decodeIcon)) {
    // The limit is process-wide in Qt, and read by every decode: set here, on the Qt thread, before
    // the first icon is decoded elsewhere. The tray program reads no other image near it, and the
    // declared size that iconImage checks already keeps an honest header under it.
    if (QImageReader::allocationLimit() == 0 || QImageReader::allocationLimit() > ICON_ALLOCATION_LIMIT_MB) {
        QImageReader::setAllocationLimit(ICON_ALLOCATION_LIMIT_MB);
    }
}

void Notifier::tell(Notice notice) {
    if (waiting_.empty()) {
        notifications_.post(notice);
        return;
    }
    waiting_.push_back(std::make_shared<std::optional<Notice>>(std::move(notice)));
}

void Notifier::postReady() {
    while (!waiting_.empty() && waiting_.front()->has_value()) {
        notifications_.post(**waiting_.front());
        waiting_.pop_front();
    }
}

void Notifier::receivedText(const std::string& text, const std::string& deviceName) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
    if (!preferences_.notifyAboutTransfers()) return;
    tell(Notice{.title = "Text from " + deviceName, .body = "Copied to the clipboard"});
}

void Notifier::receivedNotification(const core::protocol::message::NotificationPayload& notification,
                                    const std::string& deviceName) {
    // The user chose to mirror this phone's notifications; the transfer switch does not silence them.
    Notice notice{.title = notification.appName + std::string(ui::STATUS_SEPARATOR) + deviceName,
                  .subtitle = notification.title,
                  .body = notification.text.value_or("")};
    if (!notification.icon) return tell(std::move(notice));
    // A picture of up to 4096 by 4096 pixels takes its time to decode: the notice waits for it, and
    // the notices of later events wait for the notice.
    auto slot = std::make_shared<std::optional<Notice>>();
    waiting_.push_back(slot);
    ui::runOffQt(
        this, [decode = decodeIcon_, icon = notification.icon] { return decode(icon); },
        [slot, notice = std::move(notice)](Notifier& notifier, std::optional<QImage> icon) {
            Notice decoded = notice;
            decoded.icon = std::move(icon);
            *slot = std::move(decoded);
            notifier.postReady();
        });
}

void Notifier::transferEnded(const shared::app::EndedTransfer& ended, const std::vector<std::string>& storedPaths) {
    const bool completed = ended.received() && std::holds_alternative<InboundOutcome::Completed>(*ended.received());
    if (completed && !storedPaths.empty() && preferences_.showReceivedInFileManager()) {
        QStringList paths;
        for (const std::string& path : storedPaths) paths << QString::fromStdString(path);
        reveal_.show(paths);
    }
    if (!preferences_.notifyAboutTransfers()) return;
    if (auto notice = transferNotice(ended, storedPaths)) tell(std::move(*notice));
}

void Notifier::sendFailed(const std::string& message, const std::string& deviceName) {
    // The answer to what the user just asked for, not news of a transfer: the picker that asked has
    // closed, and without this notice nothing would say that nothing went, so the choice of notices
    // about transfers does not silence it.
    tell(Notice{.title = ui::NOT_SENT_TO + deviceName, .body = message});
}

std::optional<Notice> Notifier::transferNotice(const shared::app::EndedTransfer& ended,
                                               const std::vector<std::string>& storedPaths) {
    const std::string name = ui::endedPeerName(ended);
    if (ended.incoming()) {
        const InboundOutcome& outcome = *ended.received();
        if (std::holds_alternative<InboundOutcome::Completed>(outcome)) {
            // Text and phone notifications have notices of their own.
            if (storedPaths.empty()) return std::nullopt;
            const std::string body =
                storedPaths.size() == 1 ? ui::fileNameOf(storedPaths.front()) : ui::fileCountText(storedPaths.size());
            return Notice{.title = "Received from " + name, .body = body, .path = storedPaths.front()};
        }
        // A receive cancelled here is the user's own doing, as a send cancelled here is.
        if (const auto* cancelled = std::get_if<InboundOutcome::Cancelled>(&outcome); cancelled && !cancelled->byPeer) {
            return std::nullopt;
        }
        auto text = ui::notReceivedText(ended);
        if (!text) return std::nullopt;
        return Notice{.title = "Not received from " + name, .body = std::move(*text)};
    }
    if (!ended.sent()) return std::nullopt;
    const core::sender::SendResult& result = *ended.sent();
    if (const auto* cancelled = std::get_if<send_result::Cancelled>(&result); cancelled && !cancelled->byPeer) {
        return std::nullopt;
    }
    const std::string summary = ui::itemSummary(ended.offer());
    if (auto text = ui::notSentText(ended)) {
        return Notice{.title = ui::NOT_SENT_TO + name, .body = summary + std::string(ui::STATUS_SEPARATOR) + *text};
    }
    return Notice{.title = ui::SENT_TO + name, .body = summary};
}

std::optional<QImage> Notifier::iconImage(const std::optional<std::string>& icon) {
    if (!icon || icon->size() > MAX_ICON_TEXT_LENGTH || !notifierStrictBase64(*icon)) return std::nullopt;
    const QByteArray bytes =
        QByteArray::fromBase64(QByteArray::fromRawData(icon->data(), static_cast<qsizetype>(icon->size())));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    // Only what the header declares can be checked before decoding: a format that cannot tell its
    // size first is not read at all.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty() || declared.width() > MAX_ICON_SOURCE_SIDE ||
        declared.height() > MAX_ICON_SOURCE_SIDE) {
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    if (image.width() > MAX_ICON_SIDE || image.height() > MAX_ICON_SIDE) {
        image = image.scaled(MAX_ICON_SIDE, MAX_ICON_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (image.isNull()) return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace twn::tray
