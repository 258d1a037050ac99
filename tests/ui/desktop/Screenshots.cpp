/*
 * Takes PNG screenshots and looks into them for the desktop tests. When TWN_SCREENSHOT is set,
 * writeScreenshot runs that program with the output path and an optional window title; otherwise
 * it grabs the primary screen itself, which serves only the whole screen. takeScreenshot then
 * reads the file back as RGB32, so a shot compares pixel for pixel with a widget grab converted
 * the same way. screenShowsSoon repeats this under one name, so each attempt overwrites the same
 * file. mainColour and containsColour then test the images for an icon's colour.
 */
#include "Screenshots.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>

namespace twn::ui::test {
namespace {

// The program gets a minute; after that it is killed and waited for, so no child is left running.
constexpr int kScreenshotProgramMilliseconds = 60'000;
// Up to 100 looks with 100 ms of event handling between them: at least ten seconds before giving
// up.
constexpr int kScreenAttempts = 100;
constexpr int kBetweenAttemptsMilliseconds = 100;
// A screenshot has no alpha channel; an icon's colour is compared without its own.
constexpr QRgb kColourBits = 0x00ffffff;

// An empty TWN_SCREENSHOTS falls back to the temp folder; name "a" becomes FOLDER/a.png, and a
// repeated name overwrites.
QString screenshotPath(const QString& name) {
    QString folder = qEnvironmentVariable("TWN_SCREENSHOTS");
    if (folder.isEmpty()) folder = QDir::tempPath();
    return QDir(folder).filePath(name + QStringLiteral(".png"));
}

// Returns the reason for failure, or none once the PNG is on disk.
std::optional<QString> writeScreenshot(const QString& path, const std::optional<QString>& window) {
    // What we asked the server to draw must be drawn before another client reads the screen.
    QGuiApplication::sync();
    const QString program = qEnvironmentVariable("TWN_SCREENSHOT");
    if (program.isEmpty()) {
        if (window) return QStringLiteral("a window by title needs the screenshot program (TWN_SCREENSHOT)");
        if (!QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG")) {
            return QStringLiteral("cannot write ") + path;
        }
        return std::nullopt;
    }
    // The arguments follow twn-screenshot's usage: OUT.png, then --window TITLE when a window is
    // asked for.
    QStringList arguments{path};
    if (window) arguments << QStringLiteral("--window") << *window;
    QProcess process;
    // Only standard output is forwarded; standard error stays captured so a failure can quote it.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(kScreenshotProgramMilliseconds)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not finish: ") + process.errorString();
    }
    // A crash counts as a failure just as a nonzero exit code does.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    }
    return std::nullopt;
}

}  // namespace

std::optional<QImage> takeScreenshot(const QString& name, const std::optional<QString>& window, QString* error) {
    const QString path = screenshotPath(name);
    if (const auto failure = writeScreenshot(path, window)) {
        *error = *failure;
        return std::nullopt;
    }
    // The image is read back from the file, so what is returned is exactly what was saved.
    QImage image(path);
    if (image.isNull()) {
        *error = QStringLiteral("cannot read ") + path;
        return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

bool screenShowsSoon(const QString& name, const std::function<bool(const QImage&)>& shows, QString* error) {
    for (int attempt = 0; attempt < kScreenAttempts; ++attempt) {
        const auto image = takeScreenshot(name, std::nullopt, error);
        // A screenshot that cannot be taken ends the polling at once; takeScreenshot has already
        // set *error.
        if (!image) return false;
        if (shows(*image)) return true;
        // qWait handles events while it waits, so the window can repaint before the next look.
        QTest::qWait(kBetweenAttemptsMilliseconds);
    }
    *error = QStringLiteral("the screen never showed it; the last look is ") + screenshotPath(name);
    return false;
}

// Only fully opaque pixels are counted, so an icon's transparent surround never wins.
QRgb mainColour(const QImage& image) {
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb pixel = pixels.pixel(x, y);
            if (qAlpha(pixel) == 255) ++counts[pixel];
        }
    }
    // An image with no opaque pixel gives 0.
    QRgb best = 0;
    int bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // The comparison is strict, so among equal counts the colour the hash visits first is
        // kept.
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best;
}

// The area is clipped to the image, and an area outside it gives false. Alpha is masked on both
// sides, so pixel 0xff336699 matches colour 0x00336699; the match must be exact, with no
// tolerance.
bool containsColour(const QImage& image, const QRect& area, QRgb colour) {
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if ((image.pixel(x, y) & kColourBits) == (colour & kColourBits)) return true;
        }
    }
    return false;
}

}  // namespace twn::ui::test
