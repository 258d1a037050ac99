#pragma once
// What the share window shows when it cannot send at all: a picture, a title and what to do.

#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;

namespace twn::share {

class Notice : public QWidget {
    Q_OBJECT
public:
    static constexpr int SPACING = 8;
    static constexpr int INSET = 24;
    static constexpr int ICON_SIDE = 40;

    /// Object names of the parts, for the tests.
    static constexpr const char* TITLE_PART = "noticeTitle";
    static constexpr const char* MESSAGE_PART = "noticeMessage";

    explicit Notice(QWidget* parent = nullptr);

    void setContent(const QIcon& icon, const QString& title, const QString& message);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString message() const;

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* message_;
};

}  // namespace twn::share
