#pragma once
// The one drawing of a question to the user: a title, who asks or is asked, what is offered, a
// caution, and two answers at the trailing edge. Return answers yes and Escape no wherever the focus
// is inside it, so the keyboard alone answers; a question is answered once.

#include "ui/widgets/DeviceLabel.hpp"

#include <QFontMetrics>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace twn::ui {

class QuestionLayout : public QWidget {
    Q_OBJECT
public:
    /// What a question shows. The device's name and the detail may be a peer's text: always plain.
    struct Content {
        QString title;
        DeviceLabel::Fields device;
        std::optional<QString> detail;
        std::optional<QString> caution;
        QString no;
        QString yes;

        friend bool operator==(const Content&, const Content&) = default;
    };
    /// Takes the answer: true for the positive button.
    using Answer = std::function<void(bool yes)>;

    static constexpr int WIDTH = 320;
    static constexpr int PADDING = 14;
    static constexpr int SPACING = 10;
    static constexpr int DETAIL_LINES = 2;

    /// The object names of the parts; "yes" and "no" are also the buttons' accessible names.
    static constexpr const char* TITLE_PART = "title";
    static constexpr const char* DETAIL_PART = "detail";
    static constexpr const char* CAUTION_PART = "caution";
    static constexpr const char* YES_BUTTON = "yes";
    static constexpr const char* NO_BUTTON = "no";

    QuestionLayout(Content content, Answer onAnswer, QWidget* parent = nullptr);

    /// Its fixed width and the height that width needs, so that a window sized once to it shows the
    /// wrapped caution whole.
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] const Content& content() const { return content_; }
    [[nodiscard]] bool answered() const { return answered_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void answer(bool yes);
    void restyle();

    Content content_;
    Answer onAnswer_;
    bool answered_ = false;
    QLabel* title_;
    DeviceLabel* device_;
    QLabel* detail_;
    QLabel* caution_;
    QPushButton* no_;
    QPushButton* yes_;
};

}  // namespace twn::ui
