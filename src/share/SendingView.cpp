/*
 * Builds the share window's sending panel and keeps it in step with a ShareSession and the
 * AppModel. It stacks a summary, a slot for the first pending send confirmation, and four stage
 * views (choosing, sending, sent, failed). refresh shows at most one stage view, and none while a
 * confirmation is asked. Signals drive three refreshers: refresh redoes everything, refreshSending
 * only the progress card, refreshRows only the device list. Showing the view starts the model's
 * looking for devices, and hiding or destroying it stops it, paired through looking_.
 */
#include "share/SendingView.hpp"

#include "share/ShareSession.hpp"
#include "share/Summary.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/texts/Icons.hpp"
#include "ui/texts/TransferTexts.hpp"
#include "ui/widgets/SendConfirmationView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace twn::share {

namespace {

// Uses the string's size rather than a terminator, so the whole UTF-8 text is taken.
QString sendingText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// A label with a small picture before its text, both in the text's colour where the picture allows.
QWidget* sendingIconLine(QWidget* parent, const QIcon& icon, QLabel*& text, int iconSide) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* picture = new QLabel(line);
    picture->setPixmap(icon.pixmap(iconSide, iconSide));
    // The picture is aligned to the top, so it stays beside the first line when the text wraps.
    layout->addWidget(picture, 0, Qt::AlignTop);
    // Handed back through text, so the caller can style and fill a label it would otherwise not
    // reach.
    text = ui::Look::plainLabel(line);
    layout->addWidget(text, 1);
    return line;
}

// Resolution of the progress bar: a fraction f shows as round(f × 1000), so 0.4567 shows as 457.
constexpr int SENDING_PROGRESS_STEPS = 1000;

}  // namespace

// Merges the statuses of the transfers into one. Moving and Paused transfers add their bytes and
// totals on top of arrivedBytes. If every transfer is Paused, the result is a Paused holding every
// side that paused any of them. If any transfer is Moving, the result is Moving. Otherwise it is
// the last transfer's own status.
std::optional<shared::app::ActiveTransfer::Status> sendingStatus(
    const std::vector<shared::app::ActiveTransfer>& transfers, std::int64_t arrivedBytes, std::int64_t wholeBytes) {
    namespace status = shared::app::active_status;
    // An empty list gives none even when parts have arrived; refreshSending covers that case with
    // partsArrived.
    if (transfers.empty()) return std::nullopt;
    std::int64_t bytes = arrivedBytes;
    // Arrived parts count toward both the bytes and the total.
    std::int64_t total = arrivedBytes;
    bool moving = false;
    bool allHeld = true;
    status::Paused held{false, false, 0, 0};
    for (const shared::app::ActiveTransfer& transfer : transfers) {
        const auto& shown = transfer.status();
        if (const auto* data = std::get_if<status::Moving>(&shown)) {
            bytes += data->bytes;
            total += data->total;
            moving = true;
            allHeld = false;
        } else if (const auto* paused = std::get_if<status::Paused>(&shown)) {
            bytes += paused->bytes;
            total += paused->total;
            held.byMe = held.byMe || paused->byMe;
            held.byPeer = held.byPeer || paused->byPeer;
        } else {
            // Any other status means not every transfer is held, but it adds no bytes.
            allHeld = false;
        }
    }
    // Example: arrived 300, one transfer Moving at 100 of 200, whole 1000. That gives bytes 400
    // and total 500, raised to 1000, so the result is Moving{400, 1000}.
    total = std::max(total, wholeBytes);
    // The list is known to be non-empty here, so allHeld is true only when every transfer really
    // is Paused.
    if (allHeld) {
        held.bytes = bytes;
        held.total = total;
        return held;
    }
    if (moving) return status::Moving{bytes, total};
    // Nothing moving and not all held: the last listed transfer's status stands for all of them,
    // without the arrived bytes.
    return transfers.back().status();
}

void sendingHoldAction(const shared::app::ActiveTransfer::Status& status,
                       const std::vector<shared::app::ActiveTransfer>& transfers) {
    // The control is chosen once from the merged status and applied to every transfer, so each
    // gets the same action even when their own statuses differ.
    const ui::HoldControl hold = ui::holdControl(status);
    for (const shared::app::ActiveTransfer& transfer : transfers) ui::applyHold(transfer, hold);
}

SendingView::SendingView(ShareSession& session, ui::AppModel& model, QWidget* parent)
    : QWidget(parent), session_(session), model_(&model) {
    const QColor secondary = ui::Look::secondary(palette());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(INSET, INSET, INSET, INSET);
    layout->setSpacing(SPACING);

    summary_ = new Summary(this);
    layout->addWidget(summary_);

    // Holds at most one SendConfirmationView; refreshConfirmation replaces it.
    confirmation_ = new QWidget(this);
    confirmation_->setObjectName(QString::fromLatin1(CONFIRMATION_PART));
    auto* confirmationLayout = new QVBoxLayout(confirmation_);
    confirmationLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(confirmation_);

    // Choosing: the heading, the card while nothing is seen, and the list.
    choosing_ = new QWidget(this);
    choosing_->setObjectName(QString::fromLatin1(CHOOSING_PART));
    auto* choosingLayout = new QVBoxLayout(choosing_);
    choosingLayout->setContentsMargins(0, 0, 0, 0);
    choosingLayout->setSpacing(LIST_SPACING);
    auto* sendTo = new QLabel(QString::fromUtf8(SEND_TO), choosing_);
    ui::Look::style(sendTo, ui::Look::CAPTION_SCALE, true, secondary);
    choosingLayout->addWidget(sendTo);
    // Shown only while no device is listed (see refreshRows).
    lookingCard_ = new ui::LookCard(choosing_);
    lookingCard_->setObjectName(QString::fromLatin1(LOOKING_PART));
    auto* lookingLayout = new QHBoxLayout(lookingCard_);
    lookingLayout->setContentsMargins(0, 0, 0, 0);
    lookingLayout->setSpacing(ROW_SPACING);
    lookingLayout->addWidget(new ui::Spinner(ui::Spinner::SIDE, lookingCard_), 0, Qt::AlignVCenter);
    auto* lookingTexts = new QVBoxLayout;
    lookingTexts->setSpacing(3);
    auto* looking = new QLabel(QString::fromUtf8(LOOKING), lookingCard_);
    ui::Look::style(looking, ui::Look::HEADLINE_SCALE, true);
    looking->setWordWrap(true);
    lookingText_ = looking;
    auto* hint = new QLabel(QString::fromUtf8(LOOKING_HINT), lookingCard_);
    hint->setWordWrap(true);
    lookingHint_ = hint;
    ui::Look::style(hint, ui::Look::CAPTION_SCALE, false, secondary);
    lookingTexts->addWidget(looking);
    lookingTexts->addWidget(hint);
    lookingLayout->addLayout(lookingTexts, 1);
    // The wrapped hint needs the height of its lines at the card's width; without this the list
    // below takes that room and the hint's first line slides under the heading.
    lookingCard_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    choosingLayout->addWidget(lookingCard_);
    scroll_ = new QScrollArea(choosing_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(list);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(LIST_SPACING);
    // The trailing stretch keeps the rows at the top when they do not fill the list.
    rowsLayout_->addStretch(1);
    rows_.emplace(*rowsLayout_, 0,
                  DeviceRows::Ways{
                      .idOf = [](const shared::app::NearbyDevice& device) { return device.id.hex(); },
                      .make =
                          [this, list](const shared::app::NearbyDevice& /*device*/) {
                              const int inset = ui::LookCard::INSET;
                              auto* row = new ui::NearbyDeviceRow({.press = ui::NearbyDeviceRow::Press::WholeRow,
                                                                   .glyphWidth = GLYPH_WIDTH,
                                                                   .margins = QMargins(inset, inset, inset, inset)},
                                                                  list);
                              // Sends to the device the row holds at the click. make ignores the
                              // device it was built for, and present may later give the row new
                              // data.
                              connect(row, &QAbstractButton::clicked, this,
                                      [this, row] { session_.send(row->device()); });
                              return row;
                          },
                      .present =
                          [](ui::NearbyDeviceRow& row, const shared::app::NearbyDevice& device, std::size_t /*index*/) {
                              // Example object name: "device-Desk" for a device shown as Desk.
                              row.setObjectName(QStringLiteral("device-") + sendingText(device.shown.name));
                              row.present(device);
                          },
                  });
    scroll_->setWidget(list);
    choosingLayout->addWidget(scroll_, 1);
    layout->addWidget(choosing_, 1);

    // Sending: who to, how far, and what closing means.
    sending_ = new ui::LookCard(this);
    sending_->setObjectName(QStringLiteral("sending"));
    auto* sendingLayout = new QVBoxLayout(sending_);
    sendingLayout->setContentsMargins(0, 0, 0, 0);
    sendingLayout->setSpacing(CARD_SPACING);
    sendingTitle_ = ui::Look::plainLabel(sending_);
    ui::Look::style(sendingTitle_, ui::Look::HEADLINE_SCALE, true);
    sendingLayout->addWidget(sendingTitle_);
    progress_ = new QProgressBar(sending_);
    progress_->setObjectName(QString::fromLatin1(PROGRESS_PART));
    // The bar runs from 0 to SENDING_PROGRESS_STEPS; refreshSending maps fractions onto it.
    progress_->setRange(0, SENDING_PROGRESS_STEPS);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(ui::Look::PROGRESS_HEIGHT);
    sendingLayout->addWidget(progress_);
    statusRow_ = new QWidget(sending_);
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    status_ = ui::Look::plainLabel(statusRow_, false);
    status_->setObjectName(QStringLiteral("transfer-status"));
    ui::Look::style(status_, ui::Look::CAPTION_SCALE, false, secondary);
    statusLayout->addWidget(status_, 1);
    hold_ = new QPushButton(statusRow_);
    hold_->setObjectName(QStringLiteral("hold"));
    statusLayout->addWidget(hold_);
    sendingLayout->addWidget(statusRow_);
    waiting_ = new QProgressBar(sending_);
    waiting_->setObjectName(QString::fromLatin1(WAITING_PART));
    // A range of 0 to 0 makes Qt draw a busy indicator, used while nothing has moved yet.
    waiting_->setRange(0, 0);
    waiting_->setTextVisible(false);
    waiting_->setMaximumHeight(ui::Look::PROGRESS_HEIGHT);
    sendingLayout->addWidget(waiting_);
    auto* keepOpen = new QLabel(QString::fromUtf8(KEEP_OPEN), sending_);
    keepOpen->setWordWrap(true);
    ui::Look::style(keepOpen, ui::Look::FOOTNOTE_SCALE, false, secondary);
    sendingLayout->addWidget(keepOpen);
    layout->addWidget(sending_);

    sent_ = new ui::LookCard(this);
    sent_->setObjectName(QStringLiteral("sent"));
    auto* sentLayout = new QVBoxLayout(sent_);
    sentLayout->setContentsMargins(0, 0, 0, 0);
    sentLayout->addWidget(sendingIconLine(sent_, ui::Icons::icon(ui::Icon::Verified), sentText_, 18));
    ui::Look::style(sentText_, ui::Look::HEADLINE_SCALE, true, ui::Look::stateColour(ui::Look::State::Done, palette()));
    sentNote_ = ui::Look::plainLabel(sent_);
    sentNote_->setObjectName(QString::fromLatin1(SENT_NOTE_PART));
    ui::Look::style(sentNote_, ui::Look::FOOTNOTE_SCALE, false, secondary);
    // Stays hidden until refresh finds a non-empty note.
    sentNote_->setVisible(false);
    sentLayout->addWidget(sentNote_);
    layout->addWidget(sent_);

    failed_ = new ui::LookCard(this);
    failed_->setObjectName(QStringLiteral("failed"));
    auto* failedLayout = new QVBoxLayout(failed_);
    failedLayout->setContentsMargins(0, 0, 0, 0);
    failedLayout->setSpacing(10);
    failedLayout->addWidget(
        sendingIconLine(failed_, style()->standardIcon(QStyle::SP_MessageBoxCritical), failedText_, 18));
    // The failure text is shown at normal size and weight, in the failed-state colour.
    ui::Look::style(failedText_, 1.0, false, ui::Look::stateColour(ui::Look::State::Failed, palette()));
    auto* tryAgain = new QPushButton(QString::fromUtf8(TRY_AGAIN_BUTTON), failed_);
    tryAgain->setObjectName(QStringLiteral("tryAgain"));
    failedLayout->addWidget(tryAgain, 0, Qt::AlignLeft);
    // Try Again is the session's decision; refresh keeps the summary showing what it will send.
    connect(tryAgain, &QPushButton::clicked, this, [this] { session_.tryAgain(); });
    layout->addWidget(failed_);

    layout->addStretch(0);

    connect(hold_, &QPushButton::clicked, this, [this] {
        // The transfers as listed at the press, found again by the model's list.
        const std::vector<shared::app::ActiveTransfer> transfers = sendTransfers();
        // The status is merged again at the press rather than kept from the last refresh, so the
        // action matches the transfers listed now.
        if (const auto status = sendingStatus(transfers)) sendingHoldAction(*status, transfers);
    });
    // Stage, items and confirmation changes redo the whole view. Send and transfer changes redo
    // only the progress card. Nearby-device and missing-service changes redo only the list.
    connect(&session_, &ShareSession::stageChanged, this, &SendingView::refresh);
    connect(&session_, &ShareSession::itemsChanged, this, &SendingView::refresh);
    connect(&session_, &ShareSession::sendsChanged, this, &SendingView::refreshSending);
    connect(model_.data(), &ui::AppModel::confirmationsChanged, this, &SendingView::refresh);
    connect(model_.data(), &ui::AppModel::transfersChanged, this, &SendingView::refreshSending);
    connect(model_.data(), &ui::AppModel::nearbyChanged, this, &SendingView::refreshRows);
    connect(model_.data(), &ui::AppModel::missingServiceChanged, this, &SendingView::refreshRows);
    // Brings the view in line with the session before the first signal arrives.
    refresh();
}

SendingView::~SendingView() {
    // Keeps startLooking and stopLooking paired even when the view is destroyed without being
    // hidden first.
    stopLooking();
}

void SendingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A second show without a hide does not start looking again. Without a model nothing starts
    // and looking_ stays false.
    if (looking_ || !model_) return;
    looking_ = true;
    model_->startLooking();
}

void SendingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding ends the looking started by showEvent; stopLooking does nothing if none was started.
    stopLooking();
}

void SendingView::stopLooking() {
    if (!looking_) return;
    looking_ = false;
    if (model_) model_->stopLooking();
}

std::vector<std::pair<std::string, QWidget*>> SendingView::rows() const {
    std::vector<std::pair<std::string, QWidget*>> shown;
    // Copies each row's id and widget, in the order rows_ keeps them.
    for (const auto& [id, row] : rows_->rows()) shown.emplace_back(id, row);
    return shown;
}

void SendingView::refresh() {
    // After a failure the summary is what Try Again sends.
    summary_->setItems(session_.nextItems(), session_.leftOut(), session_.nextFileBytes(),
                       session_.items().files.size());
    summary_->setNote(session_.nextNote());
    refreshConfirmation();
    const ShareStage& stage = session_.stage();
    // An open confirmation hides all four stage views until it is answered.
    const bool asking = asked_.has_value();
    // The stage holds one alternative, so at most one of the four views is shown.
    choosing_->setVisible(!asking && std::holds_alternative<stage::Choosing>(stage));
    sending_->setVisible(!asking && std::holds_alternative<stage::Sending>(stage));
    sent_->setVisible(!asking && std::holds_alternative<stage::Sent>(stage));
    failed_->setVisible(!asking && std::holds_alternative<stage::Failed>(stage));
    if (const auto* sending = std::get_if<stage::Sending>(&stage)) {
        sendingTitle_->setText(QString::fromUtf8(SENDING_TO) + sendingText(sending->to));
    }
    if (const auto* sent = std::get_if<stage::Sent>(&stage)) {
        sentText_->setText(QString::fromUtf8(ui::SENT_TO) + sendingText(sent->to));
        sentNote_->setText(sendingText(sent->note));
        // The note label takes no room when the note is empty.
        sentNote_->setVisible(!sent->note.empty());
    }
    if (const auto* failed = std::get_if<stage::Failed>(&stage)) failedText_->setText(sendingText(failed->message));
    // Ends with both partial refreshers, so one refresh call brings everything up to date.
    refreshSending();
    refreshRows();
}

void SendingView::refreshConfirmation() {
    std::optional<shared::desktop::SendQuestion> first;
    if (model_ && !model_->confirmations().empty()) first = model_->confirmations().front();
    // The same first question keeps its existing view rather than rebuilding it on every refresh.
    if (first == asked_) return;
    asked_ = first;
    const auto old = confirmation_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // deleteLater defers deletion to the event loop, so a view whose own callback led here is not
    // destroyed under it; hide takes it off screen at once.
    for (QWidget* child : old) child->deleteLater();
    for (QWidget* child : old) child->hide();
    // The confirmation area is hidden whenever no question is waiting.
    confirmation_->setVisible(first.has_value());
    if (!first) return;
    // The callback holds its own copies of model_ and the question, so it answers that exact
    // question even after asked_ moves on; the copied model_ is checked at the call.
    auto* view = new ui::SendConfirmationView(
        first->device,
        [model = model_, asked = *first](bool yes) {
            // Answered by its id; the question, and so this view, goes once the core lists it no more.
            if (model) model->answer(asked, yes);
        },
        confirmation_);
    confirmation_->layout()->addWidget(view);
}

std::vector<shared::app::ActiveTransfer> SendingView::sendTransfers() const {
    std::vector<shared::app::ActiveTransfer> listed;
    // With no model, no transfer is listed, so the card shows only the arrived parts or the busy
    // bar.
    if (!model_) return listed;
    const auto& sends = session_.sends();
    for (const shared::app::ActiveTransfer& transfer : model_->transfers()) {
        // Keeps the model's transfers whose transfer id is among the session's sends, in the
        // model's order rather than the session's.
        if (std::find(sends.begin(), sends.end(), transfer.offer().transferId) != sends.end()) {
            listed.push_back(transfer);
        }
    }
    return listed;
}

void SendingView::refreshSending() {
    const std::vector<shared::app::ActiveTransfer> transfers = sendTransfers();
    const std::int64_t arrived = session_.arrivedBytes();
    const std::optional<shared::app::ActiveTransfer::Status> shown =
        sendingStatus(transfers, arrived, session_.fileBytes());
    // Between the parts of a send, and while a later one waits for its answer, the bar stays where
    // the parts that arrived put it rather than starting over.
    const bool partsArrived = arrived > 0 && session_.fileBytes() > 0;
    // Example: 300 of 1000 bytes arrived gives 0.3, shown as 300 of 1000 steps.
    double fraction = partsArrived ? static_cast<double>(arrived) / static_cast<double>(session_.fileBytes()) : 0.0;
    if (shown && (std::holds_alternative<shared::app::active_status::Moving>(*shown) ||
                  std::holds_alternative<shared::app::active_status::Paused>(*shown))) {
        // A Moving or Paused status replaces that fraction with its own; its bytes and total
        // already include the arrived parts.
        fraction = ui::progressFraction(*shown);
    }
    // Clamped to 1, so a fraction above one cannot push the value past the bar's maximum.
    progress_->setValue(static_cast<int>(std::lround(std::min(fraction, 1.0) * SENDING_PROGRESS_STEPS)));
    // Three cases: with a status, the bar and the status row show; with only arrived parts, the
    // bar alone; with neither, the busy bar.
    progress_->setVisible(shown.has_value() || partsArrived);
    statusRow_->setVisible(shown.has_value());
    waiting_->setVisible(!shown && !partsArrived);
    if (!shown) return;
    const auto& status = *shown;
    QPalette bar = progress_->palette();
    const bool paused = std::holds_alternative<shared::app::active_status::Paused>(status);
    // The normal highlight is set back explicitly, because progress_ keeps the palette set by the
    // previous call.
    bar.setColor(QPalette::Highlight, paused ? ui::Look::secondary(palette()) : palette().color(QPalette::Highlight));
    progress_->setPalette(bar);
    // A status exists only when sendingStatus was given a non-empty list, so transfers.back() is
    // valid here.
    status_->setText(sendingText(ui::statusLine(transfers.back().deviceName(), status)));
    const ui::HoldControl hold = ui::holdControl(status);
    // The hold button is hidden when there is nothing to pause or resume. Otherwise it reads
    // Resume or Pause.
    hold_->setVisible(hold != ui::HoldControl::None);
    hold_->setText(QString::fromUtf8(hold == ui::HoldControl::Resume ? ui::RESUME : ui::PAUSE));
}

void SendingView::refreshRows() {
    const std::vector<shared::app::NearbyDevice> nearby =
        model_ ? model_->nearby() : std::vector<shared::app::NearbyDevice>{};
    // The looking card shows only while no device is listed; rows_->show then gets an empty list.
    lookingCard_->setVisible(nearby.empty());
    // While a service that finding devices needs is missing, the card says which instead of looking.
    const ui::MissingService missing = model_ ? model_->missingService() : ui::MissingService::None;
    // problem and hint are used only when a service is missing; each string_view is converted with
    // its explicit size.
    const std::string_view problem = ui::PlatformCheck::problem(missing);
    const std::string_view hint = ui::PlatformCheck::hint(missing);
    lookingText_->setText(missing == ui::MissingService::None
                              ? QString::fromUtf8(LOOKING)
                              : QString::fromUtf8(problem.data(), static_cast<qsizetype>(problem.size())));
    lookingHint_->setText(missing == ui::MissingService::None
                              ? QString::fromUtf8(LOOKING_HINT)
                              : QString::fromUtf8(hint.data(), static_cast<qsizetype>(hint.size())));
    rows_->show(nearby);
}

}  // namespace twn::share
