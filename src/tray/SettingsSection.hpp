#pragma once
// One group of the settings window: an optional header, the line that says what holds its rows as
// they are, its rows in a framed box apart from each other by thin lines, the line that says which
// change of its rows failed, and an optional footnote under the box.

#include "ui/model/ChangeFailure.hpp"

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

    /// Object names of the line that says what failed and of the one that says what holds the rows.
    static constexpr const char* PROBLEM_PART = "problem";
    static constexpr const char* NOTICE_PART = "notice";

    /// The line of a change of `what` (the text of the row, our own) that does not stand as asked:
    /// not made, or made only until Tarnwick quits; and why. `done` is what the change does to it.
    [[nodiscard]] static QString changeFailure(const QString& what, const ui::ChangeFailure& failure,
                                               const QString& done = QStringLiteral("changed"));
    /// The same for a change outside the core, which is either made and saved or not made.
    [[nodiscard]] static QString changeFailure(const QString& what, const QString& reason);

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

    /// Says under the box, in the colour of a failure, that a change of its rows failed and why;
    /// an empty `text` takes the line away.
    void setProblem(const QString& text);
    /// The text of the failure line; empty while none shows.
    [[nodiscard]] QString problem() const;

    /// Says above the box why its rows cannot change now; an empty `text` takes the line away.
    void setNotice(const QString& text);
    /// The text of that line; empty while none shows.
    [[nodiscard]] QString notice() const;

private:
    class ProblemLine;

    void placeLines();
    /// A new line named `name` at `index` of the section's column.
    ProblemLine* addLine(const char* name, int index);
    static void showLine(ProblemLine& line, const QString& text);
    [[nodiscard]] static QString lineText(const ProblemLine* line);

    QFrame* box_;
    QVBoxLayout* rows_;
    QVBoxLayout* column_;
    Footnote* footnote_ = nullptr;
    ProblemLine* problem_ = nullptr;
    ProblemLine* notice_ = nullptr;
    struct Row {
        QWidget* row;
        /// The line drawn above it.
        QFrame* line;
        bool shown;
    };
    std::vector<Row> lines_;
};

}  // namespace twn::tray
