#pragma once
// What the tray shows on a left click, and in a small window where no tray exists: a row for every
// running and waiting transfer, with their own pause, resume and cancel, and the share buttons. The
// rows look their transfers up themselves; the panel keeps each row by its transfer's id, so a row
// keeps its place, its focus and its hover while its figures move and other transfers come and go.

#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "tray/TransferRowView.hpp"
#include "ui/widgets/KeyedRows.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace twn::tray {

class TransfersPanel : public QWidget {
    Q_OBJECT
public:
    /// Where the panel reads the transfers it lists, and where each row finds its own by id.
    struct Source {
        std::function<std::vector<shared::app::ActiveTransfer>()> transfers;
        /// The waiting transfers that do not also run.
        std::function<std::vector<shared::app::WaitingTransfer>()> waiting;
        /// The running transfer of an id, as `transfers` lists it now; none once it is not listed.
        TransferRowView::FindActive findActive;
        /// The same for `waiting`.
        TransferRowView::FindWaiting findWaiting;
        /// Why nothing can be sent yet, line by line; none once sending can start.
        std::function<std::vector<std::string>()> notReady = {};
    };

    /// Also shows "Settings…" and "Quit Tarnwick", for the window that stands in for a missing tray.
    enum class Buttons { Share, ShareSettingsQuit };

    static constexpr int PADDING = 10;

    static constexpr const char* EMPTY_PART = "empty";
    static constexpr const char* ROWS_PART = "rows";
    static constexpr const char* SHARE_FILES_PART = "shareFiles";
    static constexpr const char* SHARE_CLIPBOARD_PART = "shareClipboard";
    static constexpr const char* SETTINGS_PART = "settings";
    static constexpr const char* QUIT_PART = "quit";

    [[nodiscard]] static QString emptyText();

    /// Follows `source`; whoever changes its lists calls `refresh`.
    TransfersPanel(Source source, Buttons buttons, QWidget* parent = nullptr);

    /// Adds the rows of transfers listed for the first time, removes those of transfers no longer
    /// listed, and lets every row draw itself again.
    void refresh();
    /// The transfer ids of the rows, in the order shown: running, then waiting.
    [[nodiscard]] std::vector<std::string> rowIds() const { return ids_; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void shareFilesRequested();
    void shareClipboardRequested();
    void settingsRequested();
    void quitRequested();
    /// The user pressed cancel on a waiting transfer's row; the transfer is to be asked about first.
    void cancelWaitingRequested(const QString& id);

private:
    /// A transfer as the rows list it: a running transfer and a waiting one of the same id have
    /// rows of different kinds.
    struct Listed {
        std::string id;
        bool waiting = false;
    };
    using Rows = ui::KeyedRows<Listed, QWidget>;

    void build(Buttons buttons);
    [[nodiscard]] QWidget* makeRow(const Listed& listed);

    Source source_;
    QLabel* empty_ = nullptr;
    QWidget* shareFiles_ = nullptr;
    QWidget* shareClipboard_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    std::optional<Rows> rows_;
    std::vector<std::string> ids_;
};

}  // namespace twn::tray
