/*
 * Builds the share program's fixed-size window and keeps it in step with a ShareSession. The
 * window has a title, a content area and a footer with the encrypted mark and one button. The
 * constructor lays these out once, then connects `refresh` to the session's stage, model and
 * closing signals, to the application status when one is given, and later to the model's phase.
 * `refresh` reads the stage each time. It shows either the busy sign, a notice for the four stages
 * that stop the share, or a SendingView, which it creates once the model exists. Every way of
 * closing the window goes through the session's `close`.
 */
#include "share/ShareView.hpp"

#include "share/Summary.hpp"

#include "share/ApplicationStatus.hpp"
#include "share/Notice.hpp"
#include "share/SendingView.hpp"
#include "share/ShareSession.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/NotReadyOfModel.hpp"
#include "ui/texts/AppTexts.hpp"
#include "ui/texts/NotReadyTexts.hpp"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace twn::share {

namespace {

// A plain horizontal rule in the palette's Mid colour; one goes under the title and one above the
// footer.
QFrame* shareDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    return divider;
}

// Uses the desktop theme's icon of that name when the theme has one, and the given fallback
// otherwise.
QIcon shareThemed(const char* name, const QIcon& fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), fallback);
}

// Puts each line on its own row, so {"a", "b"} gives "a\nb". An empty vector gives an empty
// string, which `refresh` tests to fall back on a stage's own message.
QString shareLines(const std::vector<std::string>& lines) {
    QStringList joined;
    for (const std::string& line : lines) joined << QString::fromStdString(line);
    return joined.join(QLatin1Char('\n'));
}

}  // namespace

// The content area starts with only the busy box and the notice; `refresh` appends the sending
// view to the same layout later. The closing call to `refresh` makes the first frame match the
// session's current stage.
ShareView::ShareView(ShareSession& session, const ApplicationStatus* application, QWidget* parent)
    : QWidget(parent), session_(session), application_(application) {
    setWindowTitle(QString::fromUtf8(TITLE));
    setFixedSize(SIDE, SIDE);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel(QString::fromUtf8(TITLE), this);
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(0, TITLE_INSET, 0, TITLE_INSET);
    ui::Look::style(title, ui::Look::HEADLINE_SCALE, true);
    layout->addWidget(title);
    layout->addWidget(shareDivider(this));

    content_ = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The busy sign and its words, together in the middle.
    auto* loadingBox = new QWidget(content_);
    auto* loadingLayout = new QVBoxLayout(loadingBox);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loading_ = new QProgressBar(loadingBox);
    loading_->setObjectName(QString::fromLatin1(LOADING_PART));
    // A range of 0 to 0 turns the bar into an endless busy indicator rather than a percentage.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedWidth(SIDE / 3);
    loadingLayout->addWidget(loading_, 0, Qt::AlignCenter);
    loadingText_ = new QLabel(QString::fromUtf8(READING), loadingBox);
    loadingText_->setObjectName(QString::fromLatin1(READING_PART));
    loadingText_->setTextFormat(Qt::PlainText);
    loadingText_->setAlignment(Qt::AlignCenter);
    // Room for what holds the start, which may name a long path.
    loadingText_->setWordWrap(true);
    loadingText_->setFixedWidth(SIDE - 2 * Notice::INSET);
    ui::Look::style(loadingText_, ui::Look::FOOTNOTE_SCALE, false, ui::Look::secondary(palette()));
    loadingLayout->addWidget(loadingText_, 0, Qt::AlignCenter);
    contentLayout->addWidget(loadingBox, 0, Qt::AlignCenter);
    notice_ = new Notice(content_);
    notice_->setObjectName(QString::fromLatin1(NOTICE_PART));
    contentLayout->addWidget(notice_);
    layout->addWidget(content_, 1);

    layout->addWidget(shareDivider(this));
    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(FOOTER_INSET, FOOTER_INSET, FOOTER_INSET, FOOTER_INSET);
    encrypted_ = new QWidget(footer);
    encrypted_->setObjectName(QString::fromLatin1(ENCRYPTED_PART));
    auto* encryptedLayout = new QHBoxLayout(encrypted_);
    encryptedLayout->setContentsMargins(0, 0, 0, 0);
    encryptedLayout->setSpacing(4);
    const QColor secondary = ui::Look::secondary(palette());
    auto* lock = new QLabel(encrypted_);
    lock->setPixmap(
        shareThemed("changes-prevent-symbolic", QIcon::fromTheme(QStringLiteral("system-lock-screen"))).pixmap(12, 12));
    encryptedLayout->addWidget(lock);
    auto* encrypted = new QLabel(QString::fromUtf8(ENCRYPTED), encrypted_);
    ui::Look::style(encrypted, ui::Look::CAPTION_SCALE, false, secondary);
    encryptedLayout->addWidget(encrypted);
    footerLayout->addWidget(encrypted_);
    footerLayout->addStretch(1);
    button_ = new QPushButton(footer);
    button_->setObjectName(QStringLiteral("close"));
    footerLayout->addWidget(button_);
    layout->addWidget(footer);

    // The button reads Stop or Close depending on the stage, but both labels close the session,
    // which also cancels a running send.
    connect(button_, &QPushButton::clicked, this, [this] { session_.close(); });
    // As the window manager's close does, so the two never differ.
    for (const char* key : {CLOSE_KEY, ESCAPE_KEY}) {
        // Escape before a question too: the close answers it no.
        auto* closeKey = new QShortcut(QKeySequence(QString::fromLatin1(key)), this);
        // Going through QWidget::close sends the keys through `closeEvent`, the same path the
        // window manager's close takes.
        connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    }
    connect(&session_, &ShareSession::stageChanged, this, &ShareView::refresh);
    connect(&session_, &ShareSession::modelChanged, this, &ShareView::refresh);
    connect(&session_, &ShareSession::closingChanged, this, &ShareView::refresh);
    // Without an application status, only this session's own model supplies the not-ready lines.
    if (application_ != nullptr) connect(application_, &ApplicationStatus::changed, this, &ShareView::refresh);
    refresh();
}

void ShareView::closeEvent(QCloseEvent* event) {
    // The window goes when the session has finished; until then its close is the session's close.
    event->ignore();
    session_.close();
}

// The reasons for left-out arguments come first when there are any, giving "REASONS
// NOTHING_MESSAGE"; otherwise only NOTHING_MESSAGE is shown.
QString ShareView::nothingMessage(const std::vector<LeftOutItem>& leftOut) {
    const QString why = Summary::leftOutText(leftOut);
    return why.isEmpty() ? QString::fromUtf8(NOTHING_MESSAGE)
                         : why + QLatin1Char(' ') + QString::fromUtf8(NOTHING_MESSAGE);
}

// Returns empty when there is no model yet, or when the model's phase is not a not-ready one. The
// application's own non-empty lines win over this model's, and this model's lines are worded
// without Try Again.
std::vector<std::string> ShareView::notReadyLines() const {
    const ui::AppModel* model = session_.model();
    const std::optional<ui::NotReadyState> own = model != nullptr ? ui::notReadyOf(*model) : std::nullopt;
    if (!own) return {};
    // Both start alike, but the application may have waited or failed long before this window opened.
    if (application_ != nullptr && application_->status() && !application_->status()->notReady.empty()) {
        return application_->status()->notReady;
    }
    return ui::NotReadyTexts::lines(*own, ui::NotReadyTexts::Beside::NoTryAgain);
}

void ShareView::refresh() {
    // The phase is connected once per model object; `followed_` stops repeated refreshes from
    // stacking up duplicate connections.
    if (ui::AppModel* model = session_.model(); model != nullptr && model != followed_) {
        followed_ = model;
        connect(model, &ui::AppModel::phaseChanged, this, &ShareView::refresh);
    }
    const ShareStage& stage = session_.stage();
    const std::vector<std::string> notReady = notReadyLines();
    loading_->setVisible(std::holds_alternative<stage::Loading>(stage));
    loadingText_->setVisible(std::holds_alternative<stage::Loading>(stage));
    // While loading, the not-ready lines replace the reading text, so a wait that names a long
    // path shows there.
    loadingText_->setText(notReady.empty() ? QString::fromUtf8(READING) : shareLines(notReady));
    const bool notice =
        std::holds_alternative<stage::AppNotSetUp>(stage) || std::holds_alternative<stage::NoIdentity>(stage) ||
        std::holds_alternative<stage::StartFailed>(stage) || std::holds_alternative<stage::NothingToSend>(stage);
    if (std::holds_alternative<stage::AppNotSetUp>(stage)) {
        notice_->setContent(shareThemed("system-run", style()->standardIcon(QStyle::SP_MessageBoxInformation)),
                            QString::fromUtf8(OPEN_FIRST_TITLE), QString::fromUtf8(OPEN_FIRST_MESSAGE));
    } else if (const auto* none = std::get_if<stage::NoIdentity>(&stage)) {
        // Not-ready lines, when there are any, take the place of the identity reason.
        QString message = shareLines(notReady);
        if (message.isEmpty()) {
            // An empty reason gives the generic cannot-start message. Otherwise the reason is
            // followed by a hint to open the application for more.
            message = none->reason.empty()
                          ? QString::fromUtf8(CANNOT_START_MESSAGE)
                          : QString::fromStdString(none->reason) + QLatin1Char(' ') + QString::fromUtf8(OPEN_FOR_MORE);
        }
        notice_->setContent(shareThemed("dialog-password", style()->standardIcon(QStyle::SP_MessageBoxWarning)),
                            QString::fromUtf8(CANNOT_START_TITLE), message);
    } else if (const auto* failed = std::get_if<stage::StartFailed>(&stage)) {
        // As with the identity notice, not-ready lines come before the stage's own reason, which
        // always gets the start-failed hint after it.
        QString message = shareLines(notReady);
        if (message.isEmpty()) {
            message =
                QString::fromStdString(failed->reason) + QLatin1Char(' ') + QString::fromUtf8(ui::START_FAILED_HINT);
        }
        notice_->setContent(shareThemed("dialog-warning", style()->standardIcon(QStyle::SP_MessageBoxWarning)),
                            QString::fromUtf8(START_FAILED_TITLE), message);
    } else if (std::holds_alternative<stage::NothingToSend>(stage)) {
        notice_->setContent(shareThemed("folder", style()->standardIcon(QStyle::SP_DirIcon)),
                            QString::fromUtf8(NOTHING_TITLE), nothingMessage(session_.leftOut()));
    }
    // `setContent` above runs only for the four notice stages; in every other stage the notice
    // keeps its last content but is hidden.
    notice_->setVisible(notice);

    ui::AppModel* model = session_.model();
    const bool sendingStage = !notice && !std::holds_alternative<stage::Loading>(stage);
    // The sending view needs the model, so it is created at the first stage past loading that is
    // not a notice, that is Choosing, Sending, Sent or Failed. It then stays in the layout and is
    // only hidden or shown.
    if (sending_ == nullptr && model != nullptr && sendingStage) {
        sending_ = new SendingView(session_, *model, content_);
        content_->layout()->addWidget(sending_);
    }
    if (sending_ != nullptr) sending_->setVisible(sendingStage);

    // The encrypted mark appears only once the session has made a model.
    encrypted_->setVisible(model != nullptr);
    button_->setText(QString::fromUtf8(std::holds_alternative<stage::Sending>(stage) ? STOP : CLOSE));
    // Disabled once closing has begun, so a second click cannot act while the session winds down.
    button_->setEnabled(!session_.isClosing());
}

}  // namespace twn::share
