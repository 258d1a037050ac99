#pragma once
// The share program's window: its title, what the session's stage calls for (a busy sign while it
// starts, a notice when it cannot send, else the sending view), and a footer with the button that
// closes the session. The window manager's close button, Escape and Ctrl+Q close the session the same
// way. While the session's core cannot send, the window says why as the application says it.

#include "share/SharedItems.hpp"
#include "ui/texts/AppTexts.hpp"

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace twn::ui {
class AppModel;
}

namespace twn::share {

class ApplicationStatus;
class Notice;
class SendingView;
class ShareSession;

class ShareView : public QWidget {
    Q_OBJECT
public:
    static constexpr int SIDE = 380;
    static constexpr int TITLE_INSET = 10;
    static constexpr int FOOTER_INSET = 12;

    static constexpr const char* TITLE = "Tarnwick";
    static constexpr const char* ENCRYPTED = "Encrypted, sent over your local network";
    static constexpr const char* STOP = "Stop";
    static constexpr const char* CLOSE = "Close";
    /// The key that quits a program closes this window, whose close ends the program.
    static constexpr const char* CLOSE_KEY = "Ctrl+Q";
    /// The key that closes a dialog offering Close.
    static constexpr const char* ESCAPE_KEY = "Escape";

    static constexpr const char* OPEN_FIRST_TITLE = "Open Tarnwick first";
    static constexpr const char* OPEN_FIRST_MESSAGE =
        "Tarnwick has to be opened once on this computer before it can send from here.";
    static constexpr const char* CANNOT_START_TITLE = ui::CANNOT_START;
    static constexpr const char* CANNOT_START_MESSAGE =
        "This computer's identity is missing or cannot be read. Open Tarnwick for more.";
    static constexpr const char* OPEN_FOR_MORE = "Open Tarnwick for more.";
    static constexpr const char* START_FAILED_TITLE = "Tarnwick cannot start yet";
    static constexpr const char* NOTHING_TITLE = "Nothing to send";
    /// Under the busy sign while the program starts and reads what it was given.
    static constexpr const char* READING = "Reading what to send\u2026";
    static constexpr const char* READING_PART = "reading";
    static constexpr const char* NOTHING_MESSAGE = "Tarnwick sends files, photos, videos, links and text.";
    /// What the notice says when nothing is left to send: what was left out and why, then what can be.
    [[nodiscard]] static QString nothingMessage(const std::vector<LeftOutItem>& leftOut);

    /// Object names of the parts without one of their own, for the tests.
    static constexpr const char* LOADING_PART = "loading";
    static constexpr const char* NOTICE_PART = "notice";
    static constexpr const char* ENCRYPTED_PART = "encrypted";

    /// The session, and the application's status when given, outlive the view.
    explicit ShareView(ShareSession& session, const ApplicationStatus* application = nullptr,
                       QWidget* parent = nullptr);

    [[nodiscard]] SendingView* sendingView() const { return sending_; }
    /// Why the session's core cannot send yet: the application's lines while it cannot send either,
    /// else those of the session's own start; none once it can, or without a core.
    [[nodiscard]] std::vector<std::string> notReadyLines() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    ShareSession& session_;
    const ApplicationStatus* application_;
    /// The model whose phase the window follows, once the session has made it.
    const ui::AppModel* followed_ = nullptr;
    QWidget* content_;
    QProgressBar* loading_ = nullptr;
    QLabel* loadingText_;
    Notice* notice_;
    SendingView* sending_ = nullptr;
    QWidget* encrypted_;
    QPushButton* button_;
};

}  // namespace twn::share
