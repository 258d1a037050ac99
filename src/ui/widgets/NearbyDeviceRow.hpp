#pragma once
// One device seen on the network now, in a list of devices to send to: the picture of its platform,
// who it is, and at the end what sends to it. The row is a button that is clicked when the user
// chooses to send, whichever way it is pressed.

#include "shared/app/NearbyDevice.hpp"

#include <QAbstractButton>
#include <QMargins>

#include <optional>

namespace twn::ui {

class DeviceLabel;
class PlatformGlyph;

class NearbyDeviceRow : public QAbstractButton {
    Q_OBJECT
public:
    /// Where the user presses to send.
    enum class Press {
        /// A "Send" button at the end of a plain row: the tray's small picker, a list of controls.
        SendButton,
        /// Anywhere on the row, drawn as a card with a sending picture at its end: the share window.
        WholeRow,
    };

    struct Shape {
        Press press;
        int glyphWidth;
        QMargins margins;
    };

    static constexpr int SPACING = 12;
    static constexpr int SEND_ICON = 18;
    /// The object name of the Send button, for the tests.
    static constexpr const char* SEND_PART = "send";

    NearbyDeviceRow(Shape shape, QWidget* parent);

    /// Shows `device` as it stands now; the row keeps it as what a press sends to.
    void present(const shared::app::NearbyDevice& device);
    /// The device as presented last; a row is presented before it is first shown.
    [[nodiscard]] const shared::app::NearbyDevice& device() const { return *device_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    /// Only a whole-row button takes the pointer's press; the other's is its Send button's.
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    Press press_;
    std::optional<shared::app::NearbyDevice> device_;
    PlatformGlyph* glyph_;
    DeviceLabel* label_;
};

}  // namespace twn::ui
