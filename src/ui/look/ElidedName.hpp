#pragma once
// A name on one line, cut with an ellipsis to the width it gets: it asks for its whole width and
// accepts less, so whatever stands after it (a seal, a button) stays in sight however long the name.

#include <QLabel>
#include <QSize>
#include <QString>

class QEvent;
class QResizeEvent;

namespace twn::ui {

class ElidedName final : public QLabel {
public:
    /// Plain text, never wrapped.
    explicit ElidedName(QWidget* parent = nullptr);

    /// The whole text, shown as far as it fits.
    void setFullText(const QString& text);
    [[nodiscard]] const QString& fullText() const { return full_; }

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

    QString full_;
};

}  // namespace twn::ui
