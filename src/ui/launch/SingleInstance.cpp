/*
 * Keeps one running tray process per user and lets later starts reach it. claim() runs three steps
 * in order: it makes the runtime folder private, takes the lock file, and only then listens on the
 * socket. Lock and server stay held until the destructor, which drops the server first. Later
 * processes call tell() or askStatus(), which connect, write one word ending in '\n', and for
 * Status read until the first closes. On the first's side, acceptConnections() caps how many
 * connections are open, readLine() takes one word from each, and statusText() and readStatus() are
 * the two ends of the status answer's format.
 */
#include "ui/launch/SingleInstance.hpp"

#include "shared/desktop/FolderPaths.hpp"
#include "shared/desktop/LocalFiles.hpp"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twn::ui {

namespace {

// The view's own size is used, not a terminator, since a string_view need not end in a null byte.
QString instanceText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString instanceReason(int errorNumber) {
    return QString::fromStdString(shared::desktop::systemReason(errorNumber));
}

// abort() closes at once and drops unsent bytes, and deleteLater() waits for the event loop, so a
// socket can be dropped from inside its own readyRead handler; its destroyed signal then lowers
// connections_.
void instanceDropConnection(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

// The first line of every status answer, before the reasons when not ready.
constexpr const char* READY = "ready";
constexpr const char* NOT_READY = "not-ready";

/// `line` as one line of at most `room` bytes: its breaks made blanks, cut short on a whole character.
QByteArray instanceLine(const std::string& line, qsizetype room) {
    QByteArray text = QByteArray::fromStdString(line).replace('\n', ' ').replace('\r', ' ');
    if (text.size() <= room) return text;
    // A negative room counts as 0. The loop then steps back over UTF-8 continuation bytes: with
    // room 2 and "héllo", text[2] is the second byte of 'é', so end becomes 1 and only "h" is
    // kept.
    qsizetype end = std::max<qsizetype>(room, 0);
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.left(end);
}

}  // namespace

// An empty or relative value counts as none and falls back to the /tmp folder.
QString SingleInstance::folderFor(const std::optional<QString>& xdgRuntimeDir, unsigned uid) {
    if (xdgRuntimeDir && xdgRuntimeDir->startsWith(QLatin1Char('/'))) {
        return QString::fromStdString(shared::desktop::joinPath(xdgRuntimeDir->toStdString(), FOLDER));
    }
    return instanceText(TMP_FOLDER_PREFIX) + QString::number(uid);
}

QString SingleInstance::defaultFolder() {
    std::optional<QString> runtime;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) runtime = QString::fromLocal8Bit(value);
    // The effective uid, the same one prepareFolder() checks ownership against.
    return folderFor(runtime, ::geteuid());
}

QByteArray SingleInstance::text(Word word) {
    switch (word) {
        case Word::Activate:
            return QByteArrayLiteral("activate");
        case Word::Records:
            return QByteArrayLiteral("records");
        case Word::Status:
            return QByteArrayLiteral("status");
    }
    // Reached only for a value outside the enum, which travels as an empty word no first answers.
    return {};
}

QByteArray SingleInstance::statusText(const Status& status) {
    // A ready answer is just "ready\n" and carries no reasons.
    QByteArray text = QByteArray(status.ready ? READY : NOT_READY) + '\n';
    if (status.ready) return text;
    // The lines that do not fit are left out; only the first, which says what holds the start, is cut
    // to fit.
    bool first = true;
    for (const std::string& line : status.notReady) {
        // One byte is held back for the line's '\n'. After "not-ready\n" (10 bytes) the first
        // reason may take 8192 - 10 - 1 = 8181 bytes.
        const QByteArray told = instanceLine(line, MAX_ANSWER - text.size() - 1);
        // Breaks become blanks one for one, so a line comes back shorter only when it was cut; a
        // later cut line ends the list there.
        if (!first && told.size() < static_cast<qsizetype>(line.size())) break;
        text += told + '\n';
        first = false;
    }
    return text;
}

std::optional<SingleInstance::Status> SingleInstance::readStatus(const QByteArray& text) {
    // A first that closes without answering gives an empty text, which has no '\n' and is refused
    // here.
    if (text.size() > MAX_ANSWER || !text.endsWith('\n')) return std::nullopt;
    // Dropping the final '\n' before splitting turns "not-ready\nA\nB\n" into ["not-ready", "A",
    // "B"], so notReady becomes {"A", "B"}.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    Status status;
    if (lines.size() == 1 && lines.front() == READY) {
        status.ready = true;
        return status;
    }
    // split() always returns at least one element, so front() exists. "ready\nx\n" fails here
    // because its first line is not "not-ready".
    if (lines.front() != NOT_READY) return std::nullopt;
    for (qsizetype i = 1; i < lines.size(); ++i) status.notReady.push_back(lines[i].toStdString());
    return status;
}

SingleInstance::SingleInstance(QString folder, std::chrono::milliseconds idleLimit, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), idleLimit_(idleLimit) {}

SingleInstance::~SingleInstance() {
    // Closing the server removes the socket file by its name: while we still hold the lock, that
    // file can only be ours.
    server_.reset();
    lock_.reset();
}

QString SingleInstance::lockPath() const {
    return QString::fromStdString(shared::desktop::joinPath(folder_.toStdString(), LOCK_NAME));
}

QString SingleInstance::socketPath() const {
    return QString::fromStdString(shared::desktop::joinPath(folder_.toStdString(), SOCKET_NAME));
}

std::optional<QString> SingleInstance::prepareFolder() const {
    const QByteArray path = QFile::encodeName(folder_);
    // An existing folder is accepted here and checked below; mkdir's mode may still be narrowed by
    // the umask.
    if (::mkdir(path.constData(), FOLDER_MODE) != 0 && errno != EEXIST) {
        return QStringLiteral("cannot create %1: %2").arg(folder_, instanceReason(errno));
    }
    // Examined and narrowed through one descriptor that refuses a link, so what is checked is what
    // is changed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return QStringLiteral("cannot open the folder %1: %2").arg(folder_, instanceReason(errno));
    const shared::desktop::OwnedDescriptor folder(fd, path.toStdString());
    struct stat facts {};
    if (::fstat(folder.fd(), &facts) != 0) {
        return QStringLiteral("cannot examine %1: %2").arg(folder_, instanceReason(errno));
    }
    // Ownership is compared with the effective uid, as in defaultFolder().
    if (facts.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to another user").arg(folder_);
    // The setuid, setgid and sticky bits are included in the mask. Any mode other than exactly
    // 0700, wider or narrower, is set back to it: 0755 and 0500 both become 0700.
    if ((facts.st_mode & 07777) != FOLDER_MODE && ::fchmod(folder.fd(), FOLDER_MODE) != 0) {
        return QStringLiteral("cannot make %1 private: %2").arg(folder_, instanceReason(errno));
    }
    return std::nullopt;
}

SingleInstance::Claim SingleInstance::claim() {
    if (server_) return Claim::First;
    // Cleared so that failure() only ever describes this call.
    failure_.clear();
    if (auto problem = prepareFolder()) {
        failure_ = *problem;
        return Claim::Unavailable;
    }

    // A lock taken by an earlier call whose listen() failed is kept and reused, not taken again.
    if (!lock_) {
        auto lock = std::make_unique<QLockFile>(lockPath());
        // Stale only when its process is gone, never by age: the first runs for days.
        lock->setStaleLockTime(0);
        // tryLock(0) does not wait. LockFailedError means a live process holds the lock; any other
        // error leaves this process holding nothing.
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError) return Claim::AlreadyRunning;
            failure_ = QStringLiteral("cannot take the lock %1").arg(lockPath());
            return Claim::Unavailable;
        }
        lock_ = std::move(lock);
    }

    // With the lock held no live first is listening, so a socket file here is a dead one's: listen()
    // would fail on it.
    QLocalServer::removeServer(socketPath());
    auto server = std::make_unique<QLocalServer>();
    // Only this user may connect to the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        failure_ = QStringLiteral("cannot listen on %1: %2").arg(socketPath(), server->errorString());
        return Claim::Unavailable;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    server_ = std::move(server);
    return Claim::First;
}

void SingleInstance::acceptConnections() {
    // One newConnection signal may stand for several pending sockets, so all of them are taken
    // here.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // A dropped socket is never counted, so it gets no destroyed handler that would lower the
        // count.
        if (connections_ >= MAX_CONNECTIONS) {
            instanceDropConnection(socket);
            continue;
        }
        ++connections_;
        connect(socket, &QObject::destroyed, this, [this] { --connections_; });
        // The cap stops a peer from making the socket buffer more than one line.
        socket->setReadBufferSize(MAX_LINE);
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, line = QByteArray()]() mutable { readLine(socket, line); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Each counted connection is dropped at idleLimit_ whatever it sends. Because the socket
        // is the timer's context, the timer is cancelled once the socket is deleted.
        QTimer::singleShot(idleLimit_, socket, [socket] { instanceDropConnection(socket); });
    }
}

void SingleInstance::readLine(QLocalSocket* socket, QByteArray& line) {
    // Reads only the room left, so line never grows past MAX_LINE. 64 bytes without a '\n' get the
    // connection dropped.
    line += socket->read(MAX_LINE - line.size());
    const auto end = line.indexOf('\n');
    if (end < 0) {
        if (line.size() >= MAX_LINE) instanceDropConnection(socket);
        return;
    }
    // Any bytes after the first '\n' are ignored.
    const QByteArray word = line.left(end);
    // Without a statusAnswer_ the word "status" is treated like an unknown one: dropped, and no
    // signal is sent.
    if (word == text(Word::Status) && statusAnswer_) {
        // Answered, then closed once the answer is out; nothing more of the asker is read.
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        socket->write(statusText(statusAnswer_()));
        // The socket waits for the answer to be written before it closes; its disconnected signal
        // then deletes it.
        socket->disconnectFromServer();
        return;
    }
    // One word per connection: whatever follows it is not read.
    instanceDropConnection(socket);
    // Last, because a listener may end this object.
    if (word == text(Word::Activate)) {
        Q_EMIT activateRequested();
    } else if (word == text(Word::Records)) {
        Q_EMIT recordsRequested();
    }
}

bool SingleInstance::tell(Word word) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // TELL_LIMIT as the int milliseconds the blocking waits take.
    const auto limit = static_cast<int>(TELL_LIMIT.count());
    if (!socket.waitForConnected(limit)) return false;
    const QByteArray line = text(word) + '\n';
    const bool sent =
        socket.write(line) == line.size() && (socket.bytesToWrite() == 0 || socket.waitForBytesWritten(limit));
    socket.disconnectFromServer();
    // Drives the close to its end when it did not finish at once; this is the second TELL_LIMIT of
    // the header's bound.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(limit);
    return sent;
}

std::optional<SingleInstance::Status> SingleInstance::askStatus() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    const auto limit = static_cast<int>(TELL_LIMIT.count());
    if (!socket.waitForConnected(limit)) return std::nullopt;
    const QByteArray line = text(Word::Status) + '\n';
    if (socket.write(line) != line.size() || (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(limit))) {
        return std::nullopt;
    }
    // The answer is whole once the first has closed its end.
    const QDeadlineTimer deadline(TELL_LIMIT);
    QByteArray answer;
    for (;;) {
        // Reading up to one byte more than MAX_ANSWER lets an answer that is too long show itself
        // as too long.
        answer += socket.read(MAX_ANSWER + 1 - answer.size());
        if (answer.size() > MAX_ANSWER) return std::nullopt;
        // The loop ends only once the first has closed and every byte has been read. A first that
        // does not know the word closes with nothing, and readStatus() refuses the empty answer.
        if (socket.state() == QLocalSocket::UnconnectedState && socket.bytesAvailable() == 0) break;
        if (deadline.hasExpired()) return std::nullopt;
        // The wait's result is not checked, because the next pass looks at the state and the
        // deadline again.
        socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return readStatus(answer);
}

}  // namespace twn::ui
