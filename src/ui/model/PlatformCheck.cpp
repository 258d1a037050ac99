/*
 * Checks for the system bus and Avahi on a newly named connection each time, then turns the result
 * into words for the user. `missing` connects, asks the bus whether Avahi's name has an owner, and
 * disconnects; `problem`, `hint` and `toString` only switch on the result.
 */
#include "ui/model/PlatformCheck.hpp"

#include <QAtomicInteger>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

namespace twn::ui {

namespace {

/// A private connection of its own for each check: Qt's shared system bus connection, once it has
/// failed, never tries again.
QString connectionName() {
    // Static and atomic, so checks started from several pool threads still get distinct names;
    // fetchAndAddRelaxed returns the old value, so the suffixes run 0, 1, 2 and on.
    static QAtomicInteger<int> checks;
    return QStringLiteral("tarnwick-platform-check-%1").arg(checks.fetchAndAddRelaxed(1));
}

/// The system bus's address as this process is told it now: the D-Bus library reads it once per
/// process and keeps it.
QString systemBusAddress() {
    const QByteArray given = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An unset or empty variable falls back to DEFAULT_SYSTEM_BUS; the variable is read afresh on
    // each check.
    return given.isEmpty() ? QString::fromLatin1(PlatformCheck::DEFAULT_SYSTEM_BUS) : QString::fromUtf8(given);
}

}  // namespace

MissingService PlatformCheck::missing() {
    const QString name = connectionName();
    MissingService found = MissingService::None;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), name);
        if (!bus.isConnected()) {
            found = MissingService::SystemBus;
        } else {
            QDBusMessage ask = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
            // NameHasOwner takes the name as its one string argument and replies with one boolean.
            ask << QString::fromLatin1(AVAHI_NAME.data(), static_cast<qsizetype>(AVAHI_NAME.size()));
            const QDBusMessage answer = bus.call(ask, QDBus::Block, ANSWER_LIMIT_MILLIS);
            // An error reply, a timeout or a reply with no arguments all count as not running, so
            // any doubt names Avahi as missing.
            const bool running = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
                                 answer.arguments().constFirst().toBool();
            if (!running) found = MissingService::Avahi;
        }
    }
    // Since every check uses a new name, this keeps each one's connection from staying in Qt's
    // registry.
    QDBusConnection::disconnectFromBus(name);
    return found;
}

std::string_view PlatformCheck::problem(MissingService missing) {
    switch (missing) {
        case MissingService::SystemBus:
            return NO_SYSTEM_BUS;
        case MissingService::Avahi:
            return NO_AVAHI;
        case MissingService::None:
            break;
    }
    return {};
}

std::string_view PlatformCheck::hint(MissingService missing) {
    switch (missing) {
        case MissingService::SystemBus:
            return NO_SYSTEM_BUS_HINT;
        case MissingService::Avahi:
            return NO_AVAHI_HINT;
        case MissingService::None:
            break;
    }
    return {};
}

std::string_view toString(MissingService missing) {
    switch (missing) {
        case MissingService::SystemBus:
            return "SystemBus";
        case MissingService::Avahi:
            return "Avahi";
        case MissingService::None:
            break;
    }
    return "None";
}

}  // namespace twn::ui
