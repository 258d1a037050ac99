#pragma once
// The small text under a section of the settings window, in the secondary colour. It wraps to the
// width it gets and is never cut short, and it is never read as markup: some footnotes quote the
// name a device gives itself.

#include <QLabel>
#include <QString>

namespace twn::tray {

class Footnote : public QLabel {
    Q_OBJECT
public:
    explicit Footnote(const QString& text = {}, QWidget* parent = nullptr);
};

}  // namespace twn::tray
