/*
 * Builds and drives the panel that lists nearby devices to send to: a header with title and
 * spinner, an optional line naming what will be sent, and a stack that switches between an
 * empty-state page and a scrolling list of rows. All device data comes through the Source
 * callbacks, and sourceOf wraps an AppModel behind a QPointer so those callbacks return nothing
 * once the model is gone. The constructor builds the widgets, subscribes through follow, then
 * calls refresh, which updates the rows through KeyedRows and chooses a page. Show and hide events
 * pair startLooking with stopLooking through the looking_ flag, and the destructor closes a
 * pairing left open.
 */
#include "tray/DevicePickerView.hpp"

#include "shared/desktop/UiSupport.hpp"
#include "ui/look/ElidedName.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/texts/Icons.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace twn::tray {

namespace {

// Inset from the panel's left and right edges; setWhat and refresh subtract multiples of it from
// WIDTH to get the width their text may use.
constexpr int PICKER_SIDE_PADDING = 12;
constexpr int PICKER_HEADER_PADDING = 10;
constexpr int PICKER_ROW_PADDING = 2;
// Side, in pixels, of the square icon drawn above the empty-state text.
constexpr int PICKER_EMPTY_ICON = 28;

}  // namespace

QString DevicePickerView::title() {
    return QStringLiteral("Send to\u2026");
}
QString DevicePickerView::lookingText() {
    return QString::fromUtf8(ui::LOOKING_FOR_DEVICES);
}
QString DevicePickerView::hintText() {
    return QString::fromUtf8(ui::OPEN_ON_OTHER_DEVICE);
}
QString DevicePickerView::sendText() {
    return QString::fromUtf8(ui::SEND);
}

DevicePickerView::Source DevicePickerView::sourceOf(ui::AppModel& model) {
    // Each callback checks this QPointer before touching the model, so after the model is
    // destroyed nearby gives an empty list, missing gives MissingService::None, and start and stop
    // do nothing.
    const QPointer<ui::AppModel> held(&model);
    return Source{
        .nearby = [held] { return held ? held->nearby() : std::vector<shared::app::NearbyDevice>{}; },
        .follow =
            [held](QObject* receiver, std::function<void()> changed) {
                if (!held) return;
                // Both signals run the same callback, because the missing-service wording lives on
                // the same empty page that refresh rewrites; the second connect moves the callback
                // in, as it is its last use.
                QObject::connect(held, &ui::AppModel::nearbyChanged, receiver, changed);
                QObject::connect(held, &ui::AppModel::missingServiceChanged, receiver, std::move(changed));
            },
        .startLooking =
            [held] {
                if (held) held->startLooking();
            },
        .stopLooking =
            [held] {
                if (held) held->stopLooking();
            },
        .missing = [held] { return held ? held->missingService() : ui::MissingService::None; },
    };
}

DevicePickerView::DevicePickerView(Source source, QWidget* parent) : QWidget(parent), source_(std::move(source)) {
    // Must come before follow and refresh, which write into rows_, pages_ and the labels that
    // build creates.
    build();
    // Followed before the first reading, so a change between the two is not missed.
    if (source_.follow) source_.follow(this, [this] { refresh(); });
    refresh();
}

DevicePickerView::~DevicePickerView() {
    // Dropped while on screen: its search must end with it, or the count never returns to zero.
    if (looking_) {
        looking_ = false;
        source_.stopLooking();
    }
}

void DevicePickerView::setWhat(const QString& what) {
    what_ = what;
    // Example: with WIDTH 320 and a side padding of 12, the text is elided to 296 pixels, the
    // width left between the two insets.
    const int room = WIDTH - 2 * PICKER_SIDE_PADDING;
    whatLabel_->setText(whatLabel_->fontMetrics().elidedText(what, Qt::ElideRight, room));
    whatLabel_->setToolTip(what);
    // The full text stays in what_ and the tooltip; only the label's visible text is elided.
    whatLabel_->setVisible(!what.isEmpty());
}

void DevicePickerView::build() {
    setFixedSize(WIDTH, HEIGHT);
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(PICKER_SIDE_PADDING, PICKER_HEADER_PADDING, PICKER_SIDE_PADDING, PICKER_HEADER_PADDING);
    auto* titleLabel = new QLabel(title(), this);
    titleLabel->setObjectName(QString::fromLatin1(TITLE_PART));
    titleLabel->setTextFormat(Qt::PlainText);
    ui::Look::style(titleLabel, ui::Look::PANEL_TITLE_SCALE, true);
    header->addWidget(titleLabel);
    header->addStretch(1);
    spinner_ = new ui::Spinner(ui::Spinner::SIDE, this);
    spinner_->setObjectName(QString::fromLatin1(BUSY_PART));
    // The spinner's accessible name reuses the looking text, so assistive tools read the same
    // words as the empty page.
    spinner_->setAccessibleName(lookingText());
    header->addWidget(spinner_, 0, Qt::AlignVCenter);
    body->addLayout(header);
    whatLabel_ = new QLabel(this);
    whatLabel_->setObjectName(QString::fromLatin1(WHAT_PART));
    // The clipboard's text is anybody's: never markup.
    whatLabel_->setTextFormat(Qt::PlainText);
    whatLabel_->setContentsMargins(PICKER_SIDE_PADDING, 0, PICKER_SIDE_PADDING, PICKER_HEADER_PADDING);
    ui::Look::keepSecondary(whatLabel_);
    // Stays hidden until setWhat is given non-empty text.
    whatLabel_->hide();
    body->addWidget(whatLabel_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    body->addWidget(divider);

    pages_ = new QStackedWidget(this);
    body->addWidget(pages_, 1);

    empty_ = new QWidget(pages_);
    empty_->setObjectName(QString::fromLatin1(EMPTY_PART));
    // The empty page's own palette sets WindowText to the secondary colour, so every label inside
    // it inherits the muted tone without being styled one by one.
    QPalette quiet = empty_->palette();
    quiet.setColor(QPalette::WindowText, ui::Look::secondary(quiet));
    empty_->setPalette(quiet);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setSpacing(EMPTY_SPACING);
    emptyLayout->setContentsMargins(PICKER_SIDE_PADDING, PICKER_SIDE_PADDING, PICKER_SIDE_PADDING, PICKER_SIDE_PADDING);
    emptyLayout->addStretch(1);
    auto* antenna = new QLabel(empty_);
    antenna->setPixmap(ui::Icons::icon(ui::Icon::Nearby).pixmap(PICKER_EMPTY_ICON, PICKER_EMPTY_ICON));
    antenna->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(antenna);
    auto* looking = new QLabel(lookingText(), empty_);
    looking->setTextFormat(Qt::PlainText);
    looking->setAlignment(Qt::AlignCenter);
    looking->setWordWrap(true);
    // Kept so refresh can swap in the not-ready or missing-service wording in place of the default
    // text.
    lookingLabel_ = looking;
    emptyLayout->addWidget(looking);
    auto* hint = new QLabel(hintText(), empty_);
    hintLabel_ = hint;
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setFont(ui::Look::scaled(hint->font(), ui::Look::CAPTION_SCALE));
    emptyLayout->addWidget(hint);
    emptyLayout->addStretch(1);
    pages_->addWidget(empty_);

    // Added second, so it sits at index 1 of the stack; refresh selects it as pages_->widget(1).
    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(QString::fromLatin1(LIST_PART));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent; setWidget below reparents it into the scroll area's viewport.
    listPage_ = new QWidget;
    listPage_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listPage_);
    listLayout_->setContentsMargins(0, 4, 0, 4);
    listLayout_->setSpacing(0);
    // The trailing stretch keeps the rows packed at the top when they don't fill the page.
    listLayout_->addStretch(1);
    // Rows are matched to devices by the hex id from idOf, so make builds a row only for an id not
    // yet shown and present updates an existing row with the device's current data; the index is
    // not used.
    rows_.emplace(
        *listLayout_, 0,
        DevicePickerRows::Ways{
            .idOf = [](const shared::app::NearbyDevice& device) { return shared::desktop::deviceIdHex(device.id); },
            .make = [this](const shared::app::NearbyDevice& device) { return makeRow(device); },
            .present = [](ui::NearbyDeviceRow& row, const shared::app::NearbyDevice& device,
                          std::size_t /*index*/) { row.present(device); },
        });
    scroll->setWidget(listPage_);
    pages_->addWidget(scroll);
}

void DevicePickerView::refresh() {
    // The rows are brought up to date even when the empty page will show, so the list is current
    // as soon as it is shown.
    rows_->show(source_.nearby());
    const std::vector<std::string> notReady = source_.notReady ? source_.notReady() : std::vector<std::string>{};
    // The empty page wins whenever there are no rows or anything still blocks sending; otherwise
    // index 1, the scroll area, is shown.
    pages_->setCurrentWidget(rows_->empty() || !notReady.empty() ? empty_ : pages_->widget(1));
    if (!notReady.empty()) {
        // Nothing is looked for before the core runs: what holds it is said instead.
        const int room = WIDTH - 4 * PICKER_SIDE_PADDING;
        QStringList rest;
        // The first reason becomes the main line, and every later one joins the hint on its own
        // line; three reasons give one main line and a two-line hint.
        for (std::size_t i = 1; i < notReady.size(); ++i) rest << QString::fromStdString(notReady[i]);
        lookingLabel_->setText(
            ui::ElidedName::wrapInLines(QString::fromStdString(notReady.front()), lookingLabel_->fontMetrics(), room));
        hintLabel_->setText(ui::ElidedName::wrapInLines(rest.join(u'\n'), hintLabel_->fontMetrics(), room));
        // With a single reason the hint has nothing to say and is hidden.
        hintLabel_->setVisible(!rest.isEmpty());
        return;
    }
    // Brings back a hint that an earlier not-ready pass hid.
    hintLabel_->setVisible(true);
    // Looking cannot find anything while a service it needs is missing: the picker says which.
    const ui::MissingService missing = source_.missing ? source_.missing() : ui::MissingService::None;
    const std::string_view problem = ui::PlatformCheck::problem(missing);
    const std::string_view hint = ui::PlatformCheck::hint(missing);
    // With MissingService::None the default looking and hint texts return, replacing any earlier
    // problem wording; the string_views are converted with their explicit lengths.
    lookingLabel_->setText(missing == ui::MissingService::None
                               ? lookingText()
                               : QString::fromUtf8(problem.data(), static_cast<qsizetype>(problem.size())));
    hintLabel_->setText(missing == ui::MissingService::None
                            ? hintText()
                            : QString::fromUtf8(hint.data(), static_cast<qsizetype>(hint.size())));
}

bool DevicePickerView::showsEmptyState() const {
    return pages_->currentWidget() == empty_;
}

std::vector<std::pair<std::string, QWidget*>> DevicePickerView::rows() const {
    std::vector<std::pair<std::string, QWidget*>> shown;
    // Copies the keyed rows into plain pairs, keeping their display order.
    for (const auto& [id, row] : rows_->rows()) shown.emplace_back(id, row);
    return shown;
}

ui::NearbyDeviceRow* DevicePickerView::makeRow(const shared::app::NearbyDevice& device) {
    const QMargins padding(PICKER_SIDE_PADDING, PICKER_ROW_PADDING, PICKER_SIDE_PADDING, PICKER_ROW_PADDING);
    // Rows are children of listPage_, so they scroll and are destroyed with the list.
    auto* row = new ui::NearbyDeviceRow(
        {.press = ui::NearbyDeviceRow::Press::SendButton, .glyphWidth = GLYPH_WIDTH, .margins = padding}, listPage_);
    std::string idHex = shared::desktop::deviceIdHex(device.id);
    // The row's object name is the device's hex id, so it can be found by device.
    row->setObjectName(QString::fromStdString(idHex));
    // Told by id: the pick is the device as it is listed at the press.
    QObject::connect(row, &QAbstractButton::clicked, this, [this, id = std::move(idHex)] { pick(id); });
    return row;
}

void DevicePickerView::pick(const std::string& idHex) {
    // The device as listed at the press, not as it was when the row was made.
    for (const shared::app::NearbyDevice& device : source_.nearby()) {
        if (shared::desktop::deviceIdHex(device.id) == idHex) {
            Q_EMIT picked(device);
            return;
        }
    }
}

void DevicePickerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ignores a second show without a hide in between, so startLooking runs once per showing, as
    // the Source contract counts it.
    if (looking_) return;
    looking_ = true;
    source_.startLooking();
}

void DevicePickerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only a view that started looking stops, so an unmatched hide never lowers the source's
    // count.
    if (!looking_) return;
    looking_ = false;
    source_.stopLooking();
}

}  // namespace twn::tray
