/*
 * Shows a compact card of what will be sent: a name line and byte count for the files, the texts
 * cut to a few lines, a left-out line and an optional note. setItems fills the labels. The
 * untruncated name is kept in fullName_ and cut again on each resize to fit the card's width in
 * NAME_LINES lines. nameLine and leftOutText build their strings without a widget.
 */
#include "share/Summary.hpp"

#include "ui/look/ElidedName.hpp"
#include "ui/texts/ByteCount.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

namespace twn::share {

namespace {

QString summaryText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// The texts joined by line feeds, cut after `lines` lines with an ellipsis.
QString summaryTexts(const std::vector<std::string>& texts, int lines) {
    // Each text is split on line feeds, so a text with several lines counts as several. With texts
    // "a\nb" and "c\nd\ne" and 4 lines, the result is "a\nb\nc\nd…".
    QStringList all;
    for (const auto& text : texts) all << summaryText(text).split(QLatin1Char('\n'));
    if (all.size() <= lines) return all.join(QLatin1Char('\n'));
    QStringList shown = all.mid(0, lines);
    shown.back() += QStringLiteral("\u2026");
    return shown.join(QLatin1Char('\n'));
}

}  // namespace

QString Summary::nameLine(const std::vector<std::string>& files, std::size_t chosen) {
    // Fewer files than were chosen: 1 file of 2 chosen gives "1 of " followed by fileCountText(2).
    // With the default chosen of 0 this branch is never taken.
    if (files.size() < chosen) {
        return QString::number(files.size()) + QStringLiteral(" of ") +
               QString::fromStdString(ui::fileCountText(chosen));
    }
    if (files.size() == 1) {
        const std::string& path = files.front();
        // A path with no slash is shown whole.
        const auto slash = path.find_last_of('/');
        return summaryText(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return QString::fromStdString(ui::fileCountText(files.size()));
}

QString Summary::leftOutText(const std::vector<LeftOutItem>& leftOut) {
    if (leftOut.empty()) return {};
    QStringList named;
    for (std::size_t i = 0; i < leftOut.size() && i < LEFT_OUT_NAMED; ++i) {
        const LeftOutItem& item = leftOut[i];
        // Any given value equal to "-" is shown as standard input. Other values are wrapped in
        // curly quotes, with the reason in parentheses.
        const QString given = item.given == "-"
                                  ? QStringLiteral("standard input")
                                  : QStringLiteral("\u201C") + summaryText(item.given) + QStringLiteral("\u201D");
        named << given + QStringLiteral(" (") + QString::fromUtf8(toString(item.reason)) + QStringLiteral(")");
    }
    QString text = QStringLiteral("Left out: ") + named.join(QStringLiteral(", "));
    // With five left out, three are named and " and 2 more" follows.
    if (leftOut.size() > LEFT_OUT_NAMED) {
        text += QStringLiteral(" and ") + QString::number(leftOut.size() - LEFT_OUT_NAMED) + QStringLiteral(" more");
    }
    return text + QLatin1Char('.');
}

Summary::Summary(QWidget* parent)
    : ui::LookCard(parent),
      name_(ui::Look::plainLabel(this, false)),
      size_(ui::Look::plainLabel(this, false)),
      texts_(ui::Look::plainLabel(this)),
      unreadable_(ui::Look::plainLabel(this)),
      note_(ui::Look::plainLabel(this)) {
    setObjectName(QStringLiteral("summary"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SPACING);
    name_->setObjectName(QString::fromLatin1(NAME_PART));
    ui::Look::style(name_, ui::Look::HEADLINE_SCALE, true);
    size_->setObjectName(QString::fromLatin1(SIZE_PART));
    ui::Look::style(size_, ui::Look::SUBHEADLINE_SCALE, false, ui::Look::secondary(palette()));
    texts_->setObjectName(QString::fromLatin1(TEXTS_PART));
    unreadable_->setObjectName(QString::fromLatin1(UNREADABLE_PART));
    ui::Look::style(unreadable_, ui::Look::FOOTNOTE_SCALE, false,
                    ui::Look::stateColour(ui::Look::State::Warning, palette()));
    note_->setObjectName(QString::fromLatin1(NOTE_PART));
    ui::Look::style(note_, ui::Look::FOOTNOTE_SCALE, false, ui::Look::secondary(palette()));
    note_->setVisible(false);
    // The layout puts the note above the left-out line, not in member order.
    for (QLabel* label : {name_, size_, texts_, note_, unreadable_}) layout->addWidget(label);
}

void Summary::setNote(const std::string& note) {
    note_->setText(summaryText(note));
    note_->setVisible(!note.empty());
}

void Summary::setItems(const SharedItems& items, const std::vector<LeftOutItem>& leftOut, std::int64_t fileBytes,
                       std::size_t chosenFiles) {
    const bool files = !items.files.empty();
    // The full name is stored before eliding, so a later resize can cut it again from the whole.
    // It is empty when there are no files.
    fullName_ = files ? nameLine(items.files, chosenFiles) : QString();
    elideName();
    name_->setVisible(files);
    size_->setText(files ? ui::ByteCount::text(fileBytes) : QString());
    size_->setVisible(files);

    texts_->setText(summaryTexts(items.texts, TEXT_LINES));
    // Texts shrink to footnote size when a file name is shown. The height cap of four line
    // spacings plus 2 keeps them at TEXT_LINES lines.
    texts_->setFont(ui::Look::scaled(font(), files ? ui::Look::FOOTNOTE_SCALE : 1.0));
    texts_->setMaximumHeight(QFontMetrics(texts_->font()).lineSpacing() * TEXT_LINES + 2);
    texts_->setVisible(!items.texts.empty());

    unreadable_->setText(leftOutText(leftOut));
    unreadable_->setVisible(!leftOut.empty());
}

void Summary::resizeEvent(QResizeEvent* event) {
    // The base class handles the resize first, so contentsRect() already has the new width when
    // the name is cut again.
    ui::LookCard::resizeEvent(event);
    elideName();
}

void Summary::elideName() {
    // Cut in the middle, where a file name keeps its start and its extension.
    const int width = std::max(1, contentsRect().width());
    name_->setText(ui::ElidedName::fitInLines(fullName_, QFontMetrics(name_->font()), width, NAME_LINES));
}

}  // namespace twn::share
