#pragma once
// One group of the settings window: an optional header, its rows in a framed box apart from each
// other by thin lines, and an optional footnote under the box.

#include <QString>
#include <QWidget>

#include <vector>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace twn::tray {

class Footnote;

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int ROW_SIDE_PADDING = 12;
    static constexpr int ROW_PADDING = 8;
    static constexpr int HEADER_SPACING = 6;
    static constexpr int LABEL_SPACING = 12;

    /// Without header when `header` is empty.
    explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);

    /// Adds a row that holds `content` across the box; returns the row.
    QWidget* addRow(QWidget* content);
    /// Adds a row with `label` (our own text) at the leading edge and `value` at the trailing edge.
    QWidget* addLabelledRow(const QString& label, QWidget* value);
    /// Shows or hides a row this section made, and the line before it.
    void setRowVisible(QWidget* row, bool visible);

    /// The footnote under the box, made hidden on first use.
    [[nodiscard]] Footnote* footnote();
    /// Shows `text` as the footnote, or hides it when `text` is empty.
    void setFootnote(const QString& text);

private:
    void placeLines();

    QFrame* box_;
    QVBoxLayout* rows_;
    QVBoxLayout* column_;
    Footnote* footnote_ = nullptr;
    struct Row {
        QWidget* row;
        /// The line drawn above it.
        QFrame* line;
        bool shown;
    };
    std::vector<Row> lines_;
};

}  // namespace twn::tray
