/*
 * Builds a centred column of icon, title and message between two equal stretches, so the three sit
 * in the middle of any height the widget is given. setContent fills the parts; title and message
 * read the label texts back.
 */
#include "share/Notice.hpp"

#include "ui/look/Look.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace twn::share {

Notice::Notice(QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel(this)),
      title_(ui::Look::plainLabel(this)),
      message_(ui::Look::plainLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(INSET, INSET, INSET, INSET);
    layout->setSpacing(SPACING);
    layout->addStretch(1);
    icon_->setAlignment(Qt::AlignCenter);
    title_->setObjectName(QString::fromLatin1(TITLE_PART));
    title_->setAlignment(Qt::AlignCenter);
    // The title is shown at headline size in bold; the message below is at footnote size in the
    // palette's secondary colour.
    ui::Look::style(title_, ui::Look::HEADLINE_SCALE, true);
    message_->setObjectName(QString::fromLatin1(MESSAGE_PART));
    message_->setAlignment(Qt::AlignCenter);
    ui::Look::style(message_, ui::Look::FOOTNOTE_SCALE, false, ui::Look::secondary(palette()));
    layout->addWidget(icon_);
    layout->addWidget(title_);
    layout->addWidget(message_);
    layout->addStretch(1);
}

void Notice::setContent(const QIcon& icon, const QString& title, const QString& message) {
    // The icon is drawn once as a 40 px square pixmap. A different icon needs another setContent
    // call.
    icon_->setPixmap(icon.pixmap(ICON_SIDE, ICON_SIDE));
    title_->setText(title);
    message_->setText(message);
}

QString Notice::title() const {
    return title_->text();
}

QString Notice::message() const {
    return message_->text();
}

}  // namespace twn::share
