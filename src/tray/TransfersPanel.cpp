#include "tray/TransfersPanel.hpp"

#include "tray/MenuModel.hpp"
#include "tray/TransferRowLayout.hpp"
#include "tray/TransferRowView.hpp"
#include "tray/WaitingRowView.hpp"
#include "ui/look/Look.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <string_view>
#include <utility>

namespace twn::tray {

using shared::app::ActiveTransfer;
using shared::app::WaitingTransfer;

namespace {

/// A button with the menu's word for the same action.
QPushButton* transfersPanelButton(std::string_view text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

QString TransfersPanel::emptyText() {
    return QStringLiteral("No transfers");
}

TransfersPanel::TransfersPanel(Source source, Buttons buttons, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    build(buttons);
    refresh();
}

void TransfersPanel::build(Buttons buttons) {
    setFixedWidth(WIDTH);
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, PADDING, 0, PADDING);
    body->setSpacing(PADDING);

    empty_ = new QLabel(emptyText(), this);
    empty_->setObjectName(QString::fromLatin1(EMPTY_PART));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    ui::Look::keepSecondary(empty_);
    body->addWidget(empty_);

    rowsBox_ = new QWidget(this);
    rowsBox_->setObjectName(QString::fromLatin1(ROWS_PART));
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    body->addWidget(rowsBox_);

    auto* share = new QHBoxLayout;
    share->setContentsMargins(PADDING, 0, PADDING, 0);
    auto* files = transfersPanelButton(MenuModel::SHARE_FILES, SHARE_FILES_PART, this);
    auto* clipboard = transfersPanelButton(MenuModel::SHARE_CLIPBOARD, SHARE_CLIPBOARD_PART, this);
    connect(files, &QPushButton::clicked, this, &TransfersPanel::shareFilesRequested);
    connect(clipboard, &QPushButton::clicked, this, &TransfersPanel::shareClipboardRequested);
    share->addWidget(files);
    share->addWidget(clipboard);
    body->addLayout(share);

    if (buttons == Buttons::ShareSettingsQuit) {
        auto* app = new QHBoxLayout;
        app->setContentsMargins(PADDING, 0, PADDING, 0);
        auto* settings = transfersPanelButton(MenuModel::SETTINGS, SETTINGS_PART, this);
        auto* quit = transfersPanelButton(MenuModel::QUIT, QUIT_PART, this);
        connect(settings, &QPushButton::clicked, this, &TransfersPanel::settingsRequested);
        connect(quit, &QPushButton::clicked, this, &TransfersPanel::quitRequested);
        app->addWidget(settings);
        app->addWidget(quit);
        body->addLayout(app);
    }
}

void TransfersPanel::refresh() {
    const std::vector<ActiveTransfer> transfers = source_.transfers();
    const std::vector<WaitingTransfer> waiting = source_.waiting();
    std::vector<std::string> ids;
    for (const ActiveTransfer& transfer : transfers) ids.push_back(transfer.id());
    for (const WaitingTransfer& transfer : waiting) ids.push_back(transfer.id());

    if (ids != ids_) {
        while (QLayoutItem* item = rows_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // Each row reads the lists again when it draws, so it never shows a copy that went stale.
        auto findActive = [source = source_.transfers](const std::string& id) { return listedTransfer(source(), id); };
        auto findWaiting = [source = source_.waiting](const std::string& id) { return listedTransfer(source(), id); };
        for (const ActiveTransfer& transfer : transfers) {
            rows_->addWidget(new TransferRowView(transfer.id(), findActive, rowsBox_));
        }
        for (const WaitingTransfer& transfer : waiting) {
            auto* row = new WaitingRowView(transfer.id(), findWaiting, rowsBox_);
            connect(row, &WaitingRowView::cancelRequested, this, &TransfersPanel::cancelWaitingRequested);
            rows_->addWidget(row);
        }
        ids_ = std::move(ids);
        empty_->setVisible(ids_.empty());
        rowsBox_->setVisible(!ids_.empty());
        updateGeometry();
        adjustSize();
        return;
    }
    for (int i = 0; i < rows_->count(); ++i) {
        QWidget* row = rows_->itemAt(i)->widget();
        if (auto* active = qobject_cast<TransferRowView*>(row)) active->refresh();
        if (auto* waitingRow = qobject_cast<WaitingRowView*>(row)) waitingRow->refresh();
    }
}

QSize TransfersPanel::sizeHint() const {
    return {WIDTH, QWidget::sizeHint().height()};
}

}  // namespace twn::tray
