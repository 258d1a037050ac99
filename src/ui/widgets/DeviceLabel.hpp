#pragma once
// Who a device is, wherever the user has to recognise one before trusting it: its name on one line,
// a seal when the user verified it, whether it is verified, known or new, and a warning when another
// known device carries a name that looks the same. It shows the values it is given and asks nobody.

#include "core/admission/PromptRequest.hpp"
#include "shared/trust/DevicePresentation.hpp"
#include "ui/look/PlainToolTip.hpp"

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace twn::ui {

class ElidedName;

class DeviceLabel : public QWidget {
    Q_OBJECT
public:
    /// What the label shows; the name is the peer's own text and is never read as markup.
    struct Fields {
        QString name;
        bool isKnown = false;
        bool isVerified = false;
        bool nameUsedByAnotherDevice = false;

        [[nodiscard]] static Fields of(const shared::trust::DevicePresentation& presentation);
        [[nodiscard]] static Fields of(const core::admission::PromptRequest& request);

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    static constexpr const char* VERIFIED = "Verified";
    static constexpr const char* KNOWN_DEVICE = "Known device";
    static constexpr const char* NEW_DEVICE = "New device";
    static constexpr const char* NAME_USED_BY_ANOTHER_DEVICE = "Another device you know uses this name";

    static constexpr int ROW_SPACING = 2;
    static constexpr int PART_SPACING = 4;

    /// The object names of the parts, for the tests and the style sheets that look for them.
    static constexpr const char* NAME_PART = "name";
    static constexpr const char* SEAL_PART = "seal";
    static constexpr const char* STATUS_PART = "status";
    static constexpr const char* WARNING_PART = "warning";
    static constexpr const char* WARNING_ICON_PART = "warningIcon";
    static constexpr const char* WARNING_TEXT_PART = "warningText";

    explicit DeviceLabel(QWidget* parent = nullptr);
    explicit DeviceLabel(Fields fields, QWidget* parent = nullptr);

    /// "Verified" for a verified device even when it is not known, then "Known device", then "New
    /// device".
    [[nodiscard]] static QString statusText(const Fields& fields);

    /// The line of a device's name and, after it, the seal of a verified device, as every list of
    /// devices shows them: names the two parts and lays them out with `spacing` between.
    [[nodiscard]] static QHBoxLayout* nameLine(ElidedName* name, QLabel* seal, int spacing);

    void setFields(Fields fields);
    [[nodiscard]] const Fields& fields() const { return fields_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void refill();

    Fields fields_;
    ElidedName* name_;
    QLabel* seal_;
    QLabel* status_;
    QWidget* warning_;
    QLabel* warningIcon_;
    QLabel* warningText_;
};

}  // namespace twn::ui
