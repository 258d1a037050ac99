#pragma once
// A name on one line, cut with an ellipsis to the width it gets: it asks for its whole width and
// accepts less, so whatever stands after it (a seal, a button) stays in sight however long the name.
// The text may be a peer's: it is never read as markup, and a tooltip the label sets shows it literally.
// A name given a few lines (a file's, in a question or the share window) is cut here too, and a text
// that must be read whole is broken into lines here.

#include <QLabel>
#include <QSize>
#include <QString>

class QEvent;
class QFontMetrics;
class QResizeEvent;

namespace twn::ui {

class ElidedName final : public QLabel {
public:
    /// Who keeps the tooltip: its owner (a device's name shows whole there whether cut or not), or
    /// the label, which shows the whole text there while it is cut and nothing while it fits.
    enum class Tip { ByOwner, WhenCut };

    /// Plain text, never wrapped, cut where `mode` says.
    explicit ElidedName(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight, Tip tip = Tip::ByOwner);

    /// The whole text, shown as far as it fits; a screen reader reads all of it.
    void setFullText(const QString& text);
    [[nodiscard]] const QString& fullText() const { return full_; }

    /// `text` in at most `lines` lines of `width` pixels, broken where a line reads well and cut in
    /// the middle when longer, so that both the start and the extension of a long file name stay
    /// readable: for a name given more than one line.
    [[nodiscard]] static QString fitInLines(const QString& text, const QFontMetrics& metrics, int width, int lines);
    /// `text` in as many lines of `width` pixels as it needs, broken where a line reads well (between
    /// the folders of a path too) or else anywhere: for a text read whole, such as a failure that
    /// quotes a path.
    [[nodiscard]] static QString wrapInLines(const QString& text, const QFontMetrics& metrics, int width);
    /// True when `text` fits in `lines` lines of `width` pixels without a cut.
    [[nodiscard]] static bool fitsInLines(const QString& text, const QFontMetrics& metrics, int width, int lines);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] int horizontalMargins() const;
    /// One line of the font, whatever the text: an empty name keeps the row's height.
    [[nodiscard]] int lineHeight() const;
    void elide();

    Qt::TextElideMode mode_;
    Tip tip_;
    QString full_;
};

}  // namespace twn::ui
