#pragma once
// The small picture of the platform a device announced, so that the user tells a phone from a
// computer at a glance: our own drawing of an Android head, else the phone or the computer icon. The
// head has no colour of its own: it is stroked in the caller's foreground colour.

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

namespace twn::ui {

/// The outline of an Android robot's head: a closed dome, two antennas and two eyes, meant to be
/// stroked with round caps (each eye is a segment too short to see without them).
class AndroidHead {
public:
    /// The drawing is laid out on a square of this many units.
    static constexpr qreal UNITS = 24;

    AndroidHead() = delete;

    /// The outline in RECT: one unit is min(width, height) / UNITS, from RECT's top-left corner, so
    /// a rectangle that is not square gets the same drawing, unstretched, in its top-left square.
    [[nodiscard]] static QPainterPath path(const QRectF& rect);
};

class PlatformGlyph : public QWidget {
    Q_OBJECT
public:
    enum class Glyph { AndroidHead, Phone, Computer };

    /// The platform words with a picture of their own; every other word, in any other case, is a
    /// computer.
    static constexpr std::string_view ANDROID = "android";
    static constexpr std::string_view IOS = "ios";
    /// The head is drawn in a square frame of this side, centred, whatever the widget's size; an
    /// icon asks for the same square, so that the pictures of a list line up and match in size.
    static constexpr qreal FRAME = 22;
    static constexpr qreal ANDROID_LINE_WIDTH = 1.8;
    static constexpr qreal ANDROID_MITER_LIMIT = 10;

    explicit PlatformGlyph(std::optional<std::string> platform = std::nullopt, QWidget* parent = nullptr);

    /// The picture for a platform word as the device announced it, or for none.
    [[nodiscard]] static Glyph glyphFor(const std::optional<std::string_view>& platform);

    void setPlatform(const std::optional<std::string>& platform);
    [[nodiscard]] Glyph glyph() const { return glyph_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph glyph_;
};

}  // namespace twn::ui
