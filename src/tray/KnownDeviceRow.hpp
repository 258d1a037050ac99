#pragma once
// One device of the settings window's list "Devices you know": its platform, the name the user
// knows it by with the seal when verified, the start of its fingerprint, and "Blocked" when it is.

#include "shared/trust/TrustedDevice.hpp"
#include "ui/look/ElidedName.hpp"
#include "ui/widgets/DeviceLabel.hpp"

#include <QWidget>

class QLabel;

namespace twn::ui {
class PlatformGlyph;
}

namespace twn::tray {

class KnownDeviceRow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* VERIFIED = ui::DeviceLabel::VERIFIED;
    static constexpr const char* BLOCKED = "Blocked";

    static constexpr int SPACING = 10;
    static constexpr int GLYPH_WIDTH = 20;
    static constexpr int LINE_SPACING = 2;
    static constexpr int NAME_SPACING = 5;

    /// Object names of the parts, for the tests.
    static constexpr const char* NAME_PART = ui::DeviceLabel::NAME_PART;
    static constexpr const char* SEAL_PART = ui::DeviceLabel::SEAL_PART;
    static constexpr const char* FINGERPRINT_PART = "fingerprint";
    static constexpr const char* BLOCKED_PART = "blocked";

    explicit KnownDeviceRow(const shared::trust::TrustedDevice& device, QWidget* parent = nullptr);

    /// Shows `device` as it stands now.
    void setDevice(const shared::trust::TrustedDevice& device);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    ui::PlatformGlyph* glyph_;
    ui::ElidedName* name_;
    QLabel* seal_;
    QLabel* fingerprint_;
    QLabel* blocked_;
};

}  // namespace twn::tray
