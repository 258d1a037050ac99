#include "tray/DevicePickerView.hpp"

#include "shared/desktop/UiSupport.hpp"
#include "ui/look/Look.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/texts/Icons.hpp"
#include "ui/texts/TransferTexts.hpp"
#include "ui/widgets/DeviceLabel.hpp"
#include "ui/widgets/PlatformGlyph.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

namespace twn::tray {

namespace {

constexpr int PICKER_SIDE_PADDING = 12;
constexpr int PICKER_HEADER_PADDING = 10;
constexpr int PICKER_ROW_PADDING = 2;
constexpr int PICKER_EMPTY_ICON = 28;
constexpr qreal PICKER_CAPTION_SCALE = 0.85;
constexpr qreal PICKER_TITLE_SCALE = 1.1;

}  // namespace

/// One device's row. It keeps the device's id only; what it shows is set by the picker at each
/// change, and a press is told by id, so that the pick is the device as it is listed then.
class DevicePickerRow : public QWidget {
public:
    DevicePickerRow(std::string idHex, QWidget* parent)
        : QWidget(parent),
          idHex_(std::move(idHex)),
          glyph_(new ui::PlatformGlyph(std::nullopt, this)),
          label_(new ui::DeviceLabel(this)),
          send_(new QPushButton(DevicePickerView::sendText(), this)) {
        setObjectName(QString::fromStdString(idHex_));
        auto* layout = new QHBoxLayout(this);
        layout->setSpacing(DevicePickerView::ROW_SPACING);
        layout->setContentsMargins(PICKER_SIDE_PADDING, PICKER_ROW_PADDING, PICKER_SIDE_PADDING, PICKER_ROW_PADDING);
        glyph_->setFixedWidth(DevicePickerView::GLYPH_WIDTH);
        glyph_->setForegroundRole(QPalette::Highlight);
        layout->addWidget(glyph_, 0, Qt::AlignVCenter);
        layout->addWidget(label_, 1, Qt::AlignVCenter);
        send_->setObjectName(QString::fromLatin1(DevicePickerView::SEND_PART));
        send_->setDefault(false);
        send_->setAutoDefault(false);
        // The one action of the row, in the accent colour as the desktop shows its main buttons.
        QPalette accent = send_->palette();
        accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
        accent.setColor(QPalette::ButtonText, accent.color(QPalette::HighlightedText));
        send_->setPalette(accent);
        layout->addWidget(send_, 0, Qt::AlignVCenter);
    }

    void present(const shared::app::NearbyDevice& device) {
        glyph_->setPlatform(device.platform);
        const ui::DeviceLabel::Fields fields = ui::DeviceLabel::Fields::of(device.shown);
        if (!(label_->fields() == fields)) label_->setFields(fields);
    }

    [[nodiscard]] QPushButton* sendButton() const { return send_; }
    [[nodiscard]] const std::string& idHex() const { return idHex_; }

private:
    std::string idHex_;
    ui::PlatformGlyph* glyph_;
    ui::DeviceLabel* label_;
    QPushButton* send_;
};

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
    return QStringLiteral("Send");
}

DevicePickerView::Source DevicePickerView::sourceOf(ui::AppModel& model) {
    const QPointer<ui::AppModel> held(&model);
    return Source{
        .nearby = [held] { return held ? held->nearby() : std::vector<shared::app::NearbyDevice>{}; },
        .follow =
            [held](QObject* receiver, std::function<void()> changed) {
                if (!held) return;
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
    QFont headline = ui::Look::scaled(titleLabel->font(), PICKER_TITLE_SCALE);
    headline.setBold(true);
    titleLabel->setFont(headline);
    header->addWidget(titleLabel);
    header->addStretch(1);
    spinner_ = new ui::Spinner(ui::Spinner::SIDE, this);
    spinner_->setObjectName(QString::fromLatin1(BUSY_PART));
    spinner_->setAccessibleName(lookingText());
    header->addWidget(spinner_, 0, Qt::AlignVCenter);
    body->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    body->addWidget(divider);

    pages_ = new QStackedWidget(this);
    body->addWidget(pages_, 1);

    empty_ = new QWidget(pages_);
    empty_->setObjectName(QString::fromLatin1(EMPTY_PART));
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
    lookingLabel_ = looking;
    emptyLayout->addWidget(looking);
    auto* hint = new QLabel(hintText(), empty_);
    hintLabel_ = hint;
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setFont(ui::Look::scaled(hint->font(), PICKER_CAPTION_SCALE));
    emptyLayout->addWidget(hint);
    emptyLayout->addStretch(1);
    pages_->addWidget(empty_);

    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(QString::fromLatin1(LIST_PART));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    listPage_ = new QWidget;
    listPage_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listPage_);
    listLayout_->setContentsMargins(0, 4, 0, 4);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    scroll->setWidget(listPage_);
    pages_->addWidget(scroll);
}

void DevicePickerView::refresh() {
    const std::vector<shared::app::NearbyDevice> devices = source_.nearby();
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (const shared::app::NearbyDevice& device : devices) {
        std::string idHex = shared::desktop::deviceIdHex(device.id);
        // Two entries of one device are one identity: the first one listed is shown.
        if (!seen.insert(idHex).second) continue;
        auto found = rowsById_.find(idHex);
        if (found == rowsById_.end()) {
            auto* row = new DevicePickerRow(idHex, listPage_);
            QObject::connect(row->sendButton(), &QPushButton::clicked, this, [this, id = idHex] { pick(id); });
            found = rowsById_.emplace(idHex, row).first;
        }
        found->second->present(device);
        order.push_back(std::move(idHex));
    }
    for (auto it = rowsById_.begin(); it != rowsById_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        // Later, not now: the row may be the one whose press is being handled.
        it->second->hide();
        listLayout_->removeWidget(it->second);
        it->second->deleteLater();
        it = rowsById_.erase(it);
    }
    // Only rows out of place move, so that a row that stays where it was keeps its focus untouched.
    for (std::size_t index = 0; index < order.size(); ++index) {
        DevicePickerRow* row = rowsById_.at(order[index]);
        const int at = static_cast<int>(index);
        QLayoutItem* item = listLayout_->itemAt(at);
        if (item == nullptr || item->widget() != row) {
            listLayout_->removeWidget(row);
            listLayout_->insertWidget(at, row);
        }
        row->setVisible(true);
    }
    order_ = std::move(order);
    pages_->setCurrentWidget(order_.empty() ? empty_ : pages_->widget(1));
    // Looking cannot find anything while a service it needs is missing: the picker says which.
    const ui::MissingService missing = source_.missing ? source_.missing() : ui::MissingService::None;
    const std::string_view problem = ui::PlatformCheck::problem(missing);
    const std::string_view hint = ui::PlatformCheck::hint(missing);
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
    shown.reserve(order_.size());
    for (const std::string& id : order_) shown.emplace_back(id, rowsById_.at(id));
    return shown;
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
    if (looking_) return;
    looking_ = true;
    source_.startLooking();
}

void DevicePickerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!looking_) return;
    looking_ = false;
    source_.stopLooking();
}

}  // namespace twn::tray
