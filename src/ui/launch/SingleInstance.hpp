#pragma once
// One tray program per user. The first to start holds a lock in the user's runtime folder and
// listens on a local socket beside it; a later start tells it one fixed word over the socket
// ("activate": show yourself; "records": take over what a share session recorded) and exits, or
// asks it ("status": can you send, and if not, why) and reads its answer.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace twn::ui {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Word { Activate, Records, Status };
    enum class Claim {
        /// This process is the first, and hears the later ones.
        First,
        /// Another process of this user is the first; tell it a word and leave.
        AlreadyRunning,
        /// The runtime folder, the lock or the socket cannot be used (failure() says why): this
        /// process runs alone, and when it holds the lock no later start runs beside it.
        Unavailable,
    };

    /// The runtime folder's own name inside XDG_RUNTIME_DIR.
    static constexpr std::string_view FOLDER = "tarnwick";
    /// The runtime folder under /tmp when XDG_RUNTIME_DIR names none, followed by the uid.
    static constexpr std::string_view TMP_FOLDER_PREFIX = "/tmp/tarnwick-";
    static constexpr std::string_view LOCK_NAME = "tarnwick.lock";
    static constexpr std::string_view SOCKET_NAME = "tarnwick.socket";
    static constexpr unsigned FOLDER_MODE = 0700;
    /// A connection carries one word and its '\n' within this many bytes, or is dropped.
    static constexpr qsizetype MAX_LINE = 64;
    /// Connections held at once; one more is dropped as it arrives.
    static constexpr int MAX_CONNECTIONS = 8;
    /// A connection that has not finished its line by then is dropped.
    static constexpr std::chrono::milliseconds IDLE_LIMIT{2000};
    /// How long `tell` waits for the first to take its word, and `ask` for each step of its answer.
    static constexpr std::chrono::milliseconds TELL_LIMIT{1000};
    /// The longest answer the first gives, and reads.
    static constexpr qsizetype MAX_ANSWER = 8192;

    /// What the first answers to Status: whether it can send, and else the lines that say why not,
    /// as its own windows say them.
    struct Status {
        bool ready = false;
        std::vector<std::string> notReady{};
        friend bool operator==(const Status&, const Status&) = default;
    };
    /// Gives the first's answer to Status; without one the word goes unanswered.
    using StatusAnswer = std::function<Status()>;

    /// `$XDG_RUNTIME_DIR/tarnwick` when the variable is absolute, else "/tmp/tarnwick-<uid>".
    [[nodiscard]] static QString folderFor(const std::optional<QString>& xdgRuntimeDir, unsigned uid);
    /// The folder of this process's environment and user.
    [[nodiscard]] static QString defaultFolder();
    /// The word as it travels, without its '\n'.
    [[nodiscard]] static QByteArray text(Word word);
    /// `status` as it travels: at most MAX_ANSWER bytes, one line each, the lines that do not fit left
    /// out.
    [[nodiscard]] static QByteArray statusText(const Status& status);
    /// The status `text` tells; none when it is no whole answer (a first that does not know the word
    /// closes without one).
    [[nodiscard]] static std::optional<Status> readStatus(const QByteArray& text);

    /// Over the runtime folder `folder`, whose parent must exist; nothing is touched before claim().
    explicit SingleInstance(QString folder, std::chrono::milliseconds idleLimit = IDLE_LIMIT,
                            QObject* parent = nullptr);
    /// Stops listening, then gives the lock up, so a new first never loses its socket to us.
    ~SingleInstance() override;

    /// Makes the folder private to the user (made 0700, narrowed to 0700 when wider, refused when
    /// it is not a folder of this user), takes the lock, and as the first listens on the socket,
    /// removing one a dead first left. A lock left by a dead process does not count. A second call
    /// after First answers First again.
    [[nodiscard]] Claim claim();
    /// Why the last claim() was Unavailable.
    [[nodiscard]] const QString& failure() const { return failure_; }

    /// Sends `word` to the first; false when no one listens or it does not take the word within
    /// TELL_LIMIT. Blocks at most about twice that.
    [[nodiscard]] bool tell(Word word) const;
    /// Asks the first for its status; none when no one listens, or it gives no whole answer within
    /// TELL_LIMIT of each step. Blocks at most about three times that.
    [[nodiscard]] std::optional<Status> askStatus() const;
    /// How the first answers Status from now on.
    void answerStatus(StatusAnswer answer) { statusAnswer_ = std::move(answer); }

    [[nodiscard]] QString lockPath() const;
    [[nodiscard]] QString socketPath() const;

Q_SIGNALS:
    void activateRequested();
    void recordsRequested();

private:
    /// The reason the folder cannot be used, none when it is ready.
    [[nodiscard]] std::optional<QString> prepareFolder() const;
    void acceptConnections();
    void readLine(QLocalSocket* socket, QByteArray& line);

    QString folder_;
    std::chrono::milliseconds idleLimit_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    int connections_ = 0;
    QString failure_;
    StatusAnswer statusAnswer_;
};

}  // namespace twn::ui
