#pragma once
// The share program's window: its title, what the session's stage calls for (a busy sign while it
// starts, a notice when it cannot send, else the sending view), and a footer with the button that
// closes the session. The window manager's close button closes the session the same way.

#include "share/SharedItems.hpp"
#include "ui/texts/AppTexts.hpp"

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace twn::share {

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

    /// The session outlives the view.
    explicit ShareView(ShareSession& session, QWidget* parent = nullptr);

    [[nodiscard]] SendingView* sendingView() const { return sending_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    ShareSession& session_;
    QWidget* content_;
    QProgressBar* loading_ = nullptr;
    QLabel* loadingText_;
    Notice* notice_;
    SendingView* sending_ = nullptr;
    QWidget* encrypted_;
    QPushButton* button_;
};

}  // namespace twn::share
