/*
 * Lays out the panel once in build, from top to bottom: the empty label, the box of transfer rows,
 * the share buttons and, for ShareSettingsQuit, settings and quit. Each refresh builds the ordered
 * list of keys, running before waiting, and hands it to the keyed rows, which make a row through
 * makeRow for new keys. It also sets the empty text and the share buttons from notReady. The
 * panel's geometry is recomputed only when the ids or the empty text change.
 */
#include "tray/TransfersPanel.hpp"

#include "tray/MenuModel.hpp"
#include "tray/TransferRowLayout.hpp"
#include "ui/look/ElidedName.hpp"
#include "ui/look/Look.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <string_view>
#include <utility>

namespace twn::tray {

using shared::app::ActiveTransfer;
using shared::app::WaitingTransfer;

namespace {

/// A button with the menu's word for the same action.
QPushButton* transfersPanelButton(std::string_view text, const char* name, QWidget* parent) {
    // The text is converted as UTF-8 with its explicit length, so a string_view without a
    // terminator still converts correctly.
    auto* button = new QPushButton(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), parent);
    button->setObjectName(QString::fromLatin1(name));
    // With autoDefault off, a focused button does not turn into a dialog's default button.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

QString TransfersPanel::emptyText() {
    return QStringLiteral("No transfers");
}

// build must run before refresh, because refresh writes to empty_, the share buttons and rows_,
// all of which build creates.
TransfersPanel::TransfersPanel(Source source, Buttons buttons, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    build(buttons);
    refresh();
}

void TransfersPanel::build(Buttons buttons) {
    setFixedWidth(ui::Look::PANEL_WIDTH);
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, PADDING, 0, PADDING);
    body->setSpacing(PADDING);

    empty_ = new QLabel(emptyText(), this);
    empty_->setObjectName(QString::fromLatin1(EMPTY_PART));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(PADDING, 0, PADDING, 0);
    ui::Look::keepSecondary(empty_);
    body->addWidget(empty_);

    rowsBox_ = new QWidget(this);
    rowsBox_->setObjectName(QString::fromLatin1(ROWS_PART));
    auto* rows = new QVBoxLayout(rowsBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Rows are keyed by kind and id, so a running and a waiting transfer with id "7" get the keys
    // "running 7" and "waiting 7" and two separate rows; a transfer that moves from one list to
    // the other gets a new row.
    rows_.emplace(
        *rows, 0,
        Rows::Ways{
            .idOf = [](const Listed& listed) { return (listed.waiting ? "waiting " : "running ") + listed.id; },
            .make = [this](const Listed& listed) { return makeRow(listed); },
            .present =
                [](QWidget& row, const Listed& /*listed*/, std::size_t /*index*/) {
                    // Each row reads the lists again when it draws, so it never shows a copy
                    // that went stale.
                    static_cast<TransferRowView&>(row).refresh();
                },
        });
    body->addWidget(rowsBox_);

    auto* share = new QHBoxLayout;
    share->setContentsMargins(PADDING, 0, PADDING, 0);
    auto* files = transfersPanelButton(MenuModel::SHARE_FILES, SHARE_FILES_PART, this);
    auto* clipboard = transfersPanelButton(MenuModel::SHARE_CLIPBOARD, SHARE_CLIPBOARD_PART, this);
    connect(files, &QPushButton::clicked, this, &TransfersPanel::shareFilesRequested);
    connect(clipboard, &QPushButton::clicked, this, &TransfersPanel::shareClipboardRequested);
    share->addWidget(files);
    share->addWidget(clipboard);
    // These are kept as members so that refresh can disable them while notReady gives lines.
    shareFiles_ = files;
    shareClipboard_ = clipboard;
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
    std::vector<Listed> listed;
    // Running transfers come first, then waiting ones; this is the order rows_ shows and rowIds
    // reports.
    for (const ActiveTransfer& transfer : source_.transfers()) listed.push_back({transfer.id(), false});
    for (const WaitingTransfer& transfer : source_.waiting()) listed.push_back({transfer.id(), true});
    rows_->show(listed);
    std::vector<std::string> ids;
    ids.reserve(listed.size());
    for (const Listed& one : listed) ids.push_back(one.id);
    // notReady is optional in Source; an empty function counts as ready and gives no lines.
    const std::vector<std::string> notReady = source_.notReady ? source_.notReady() : std::vector<std::string>{};
    QStringList lines;
    for (const std::string& line : notReady) lines << QString::fromStdString(line);
    // Until the core runs there is nothing to share with: the panel says what holds it, as the menu does.
    const QString said = lines.isEmpty() ? emptyText()
                                         : ui::ElidedName::wrapInLines(lines.join(u'\n'), empty_->fontMetrics(),
                                                                       ui::Look::PANEL_WIDTH - 2 * PADDING);
    // The lines wrap at the panel width less 2 × PADDING, 20 pixels, matching the label's side
    // margins. A new text can change the label's height, so it forces the size update below even
    // when the ids are unchanged.
    const bool resized = said != empty_->text();
    empty_->setText(said);
    // Both share buttons are enabled exactly when notReady gave no lines.
    shareFiles_->setEnabled(lines.isEmpty());
    shareClipboard_->setEnabled(lines.isEmpty());
    // With no ids, only the label shows, with "No transfers" or the reasons; otherwise only the
    // rows show.
    empty_->setVisible(ids.empty());
    rowsBox_->setVisible(!ids.empty());
    // Returning here avoids resizing the window at every progress update; after each refresh, ids_
    // equals the current list either way.
    if (ids == ids_ && !resized) return;
    ids_ = std::move(ids);
    // The window that holds the panel follows its size hint.
    updateGeometry();
    // adjustSize resizes the panel to its new hint, for example shrinking it after the last row
    // leaves.
    adjustSize();
}

QWidget* TransfersPanel::makeRow(const Listed& listed) {
    // Only waiting rows are connected to cancelWaitingRequested; running rows cancel their own
    // transfer. Each row is parented to rowsBox_.
    if (!listed.waiting) return new TransferRowView(listed.id, source_.findActive, rowsBox_);
    auto* row = new TransferRowView(listed.id, source_.findWaiting, rowsBox_);
    connect(row, &TransferRowView::cancelRequested, this, &TransfersPanel::cancelWaitingRequested);
    return row;
}

QSize TransfersPanel::sizeHint() const {
    // The width is pinned to PANEL_WIDTH while the height follows the layout, so the holding
    // window changes only vertically.
    return {ui::Look::PANEL_WIDTH, QWidget::sizeHint().height()};
}

}  // namespace twn::tray
