#include "tray/SettingsSection.hpp"

#include "tray/Footnote.hpp"
#include "ui/look/ElidedName.hpp"
#include "ui/look/Look.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace twn::tray {

QString SettingsSection::changeFailure(const QString& what, const ui::ChangeFailure& failure, const QString& done) {
    const QString reason = QString::fromStdString(failure.reason);
    // One statement of what stands: a change in effect is never called one that could not be made.
    if (failure.heldUntilQuit) {
        return QStringLiteral(
                   "\u201c%1\u201d is %2, but only until Tarnwick quits: the change could not be saved (%3).")
            .arg(what, done, reason);
    }
    // A sentence like the other red lines, whether or not the reason ends as one.
    const QString stop = reason.endsWith(u'.') ? QString() : QStringLiteral(".");
    return QStringLiteral("\u201c%1\u201d could not be %2: %3%4").arg(what, done, reason, stop);
}
/// A line that says what failed, or what holds the rows. Qt's own wrapping breaks a path only after
/// its first '/' and lets the rest run past the edge, so the line is broken here, between a path's
/// folders too, and asks for the height its lines take at the width it is given.
class SettingsSection::ProblemLine final : public QLabel {
public:
    explicit ProblemLine(QWidget* parent) : QLabel(parent) {
        // The reason may quote a path or a device's name: never markup.
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setFullText(const QString& text) {
        full_ = text;
        setAccessibleName(text);
        updateGeometry();
        wrap();
    }
    [[nodiscard]] const QString& fullText() const { return full_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override {
        const QMargins margins = contentsMargins();
        const QString lines = ui::ElidedName::wrapInLines(full_, fontMetrics(), textWidth(width));
        const QRect needed = fontMetrics().boundingRect(QRect(0, 0, std::numeric_limits<int>::max() / 2, 0),
                                                        Qt::AlignLeft | Qt::AlignTop, lines);
        return needed.height() + margins.top() + margins.bottom() + 2 * margin();
    }
    [[nodiscard]] QSize sizeHint() const override {
        const int width = fontMetrics().boundingRect(QRect(), Qt::AlignLeft, full_).width() + horizontalMargins();
        return {width, heightForWidth(width)};
    }
    // As narrow as a few letters: the line never widens the window, it takes more lines.
    [[nodiscard]] QSize minimumSizeHint() const override {
        const int width = MINIMUM_LETTERS * fontMetrics().averageCharWidth() + horizontalMargins();
        return {width, fontMetrics().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        wrap();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (ui::Look::isRestyle(event)) wrap();
    }

private:
    static constexpr int MINIMUM_LETTERS = 8;

    [[nodiscard]] int horizontalMargins() const {
        const QMargins margins = contentsMargins();
        return margins.left() + margins.right() + 2 * margin();
    }
    [[nodiscard]] int textWidth(int width) const { return std::max(1, width - horizontalMargins()); }
    void wrap() {
        const QString lines = ui::ElidedName::wrapInLines(full_, fontMetrics(), textWidth(width()));
        if (lines != text()) setText(lines);
    }

    QString full_;
};

QString SettingsSection::changeFailure(const QString& what, const QString& reason) {
    return changeFailure(what, ui::ChangeFailure{reason.toStdString()});
}

SettingsSection::SettingsSection(const QString& header, QWidget* parent)
    : QWidget(parent), box_(new QFrame(this)), rows_(new QVBoxLayout), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(HEADER_SPACING);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setObjectName(QStringLiteral("header"));
        title->setTextFormat(Qt::PlainText);
        ui::Look::style(title, ui::Look::HEADLINE_SCALE, true);
        column_->addWidget(title);
    }
    box_->setObjectName(QStringLiteral("box"));
    box_->setFrameShape(QFrame::StyledPanel);
    box_->setFrameShadow(QFrame::Plain);
    // The rows stand on the colour of a list, apart from the window's.
    box_->setBackgroundRole(QPalette::Base);
    box_->setAutoFillBackground(true);
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->setSpacing(0);
    rows_->setSpacing(0);
    boxLayout->addLayout(rows_);
    column_->addWidget(box_);
}

QWidget* SettingsSection::addRow(QWidget* content) {
    auto* line = new QFrame(box_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Midlight);
    rows_->addWidget(line);

    auto* row = new QWidget(box_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(ROW_SIDE_PADDING, ROW_PADDING, ROW_SIDE_PADDING, ROW_PADDING);
    content->setParent(row);
    layout->addWidget(content);
    rows_->addWidget(row);
    lines_.push_back({row, line, true});
    placeLines();
    return row;
}

QWidget* SettingsSection::addLabelledRow(const QString& label, QWidget* value) {
    auto* pair = new QWidget;
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(LABEL_SPACING);
    auto* name = new QLabel(label, pair);
    name->setTextFormat(Qt::PlainText);
    name->setBuddy(value);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    value->setParent(pair);
    layout->addWidget(value, 1, Qt::AlignVCenter);
    return addRow(pair);
}

void SettingsSection::setRowVisible(QWidget* row, bool visible) {
    row->setVisible(visible);
    // Kept here: a widget not yet on screen reads as hidden whatever it was told.
    for (Row& each : lines_) {
        if (each.row == row) each.shown = visible;
    }
    placeLines();
}

void SettingsSection::placeLines() {
    // A line only between two rows on show: never above the first, whichever that is.
    bool first = true;
    for (const Row& each : lines_) {
        each.line->setVisible(each.shown && !first);
        if (each.shown) first = false;
    }
}

Footnote* SettingsSection::footnote() {
    if (footnote_ == nullptr) {
        footnote_ = new Footnote({}, this);
        footnote_->setObjectName(QStringLiteral("footnote"));
        footnote_->setContentsMargins(ROW_SIDE_PADDING, 0, ROW_SIDE_PADDING, 0);
        footnote_->hide();
        column_->addWidget(footnote_);
    }
    return footnote_;
}

void SettingsSection::setFootnote(const QString& text) {
    Footnote* note = footnote();
    note->setText(text);
    note->setVisible(!text.isEmpty());
}

void SettingsSection::setProblem(const QString& text) {
    if (problem_ == nullptr) {
        if (text.isEmpty()) return;
        // Right under the box, before the footnote.
        problem_ = addLine(PROBLEM_PART, column_->indexOf(box_) + 1);
        ui::Look::setTextColour(problem_, ui::Look::stateColour(ui::Look::State::Failed, problem_->palette()));
    }
    showLine(*problem_, text);
}

QString SettingsSection::problem() const {
    return lineText(problem_);
}

void SettingsSection::setNotice(const QString& text) {
    if (notice_ == nullptr) {
        if (text.isEmpty()) return;
        // Right above the box, under the header.
        notice_ = addLine(NOTICE_PART, column_->indexOf(box_));
    }
    showLine(*notice_, text);
}

QString SettingsSection::notice() const {
    return lineText(notice_);
}

SettingsSection::ProblemLine* SettingsSection::addLine(const char* name, int index) {
    auto* line = new ProblemLine(this);
    line->setObjectName(QString::fromLatin1(name));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setContentsMargins(ROW_SIDE_PADDING, 0, ROW_SIDE_PADDING, 0);
    column_->insertWidget(index, line);
    return line;
}

void SettingsSection::showLine(ProblemLine& line, const QString& text) {
    line.setFullText(text);
    line.setVisible(!text.isEmpty());
}

QString SettingsSection::lineText(const ProblemLine* line) {
    return line != nullptr && !line->isHidden() ? line->fullText() : QString();
}

}  // namespace twn::tray
