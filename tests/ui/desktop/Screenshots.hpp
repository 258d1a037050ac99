// What the desktop tests see of the X screen: screenshots written as PNGs into $TWN_SCREENSHOTS (by the
// program $TWN_SCREENSHOT when given, else grabbed here), read back, and looked into.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace twn::ui::test {

// Writes NAME.png of the whole screen, or of the window titled WINDOW, and returns it as read from the
// file; none when nothing could be written, with the reason in *error.
std::optional<QImage> takeScreenshot(const QString& name, const std::optional<QString>& window, QString* error);

// Takes screenshots of the whole screen until SHOWS holds on one, a bounded number of times, with
// events handled in between; returns whether it did. NAME.png is the last one taken.
bool screenShowsSoon(const QString& name, const std::function<bool(const QImage&)>& shows, QString* error);

// The colour most of the opaque pixels of IMAGE have: an icon's main colour.
QRgb mainColour(const QImage& image);

bool containsColour(const QImage& image, const QRect& area, QRgb colour);

}  // namespace twn::ui::test
