#pragma once
// The content of the panel that opens when the user has chosen what to send: the devices seen on
// the network now, each with a "Send" button, and what to do while none is seen. It keeps the device
// search running exactly while it is on screen. It sends nothing: a pick is told to its owner, which
// knows what was chosen to send.

#include "shared/app/NearbyDevice.hpp"

#include "ui/model/PlatformCheck.hpp"
#include "ui/widgets/KeyedRows.hpp"
#include "ui/widgets/NearbyDeviceRow.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QStackedWidget;
class QVBoxLayout;
class QLabel;

namespace twn::ui {
class AppModel;
class Spinner;
}  // namespace twn::ui

namespace twn::tray {

class DevicePickerView : public QWidget {
    Q_OBJECT
public:
    /// Where the picker reads its devices, learns that they changed and asks for the search; the
    /// program's is the app model's (`sourceOf`).
    struct Source {
        /// The devices seen now, in the order to show them.
        std::function<std::vector<shared::app::NearbyDevice>()> nearby;
        /// Has `changed` called, on the Qt thread, whenever `nearby` may answer differently, for as
        /// long as `receiver` lives. The picker's only way to learn of a change.
        std::function<void(QObject* receiver, std::function<void()> changed)> follow;
        /// Counted by the source: each is called once per showing.
        std::function<void()> startLooking;
        std::function<void()> stopLooking;
        /// The service that finding devices needs and that is missing now; `follow` tells its changes.
        std::function<ui::MissingService()> missing = {};
        /// Why nothing can be sent yet, line by line; none once sending can start. Told by whoever
        /// holds the picker calling `refresh`.
        std::function<std::vector<std::string>()> notReady = {};
    };

    /// The model's nearby list and search. The model may go before the picker: it then lists nothing.
    [[nodiscard]] static Source sourceOf(ui::AppModel& model);

    static constexpr int WIDTH = 320;
    static constexpr int HEIGHT = 240;
    static constexpr int GLYPH_WIDTH = 22;
    static constexpr int EMPTY_SPACING = 8;

    /// Object names of the parts, for the tests.
    static constexpr const char* TITLE_PART = "title";
    static constexpr const char* WHAT_PART = "what";
    static constexpr const char* BUSY_PART = "busy";
    static constexpr const char* EMPTY_PART = "empty";
    static constexpr const char* LIST_PART = "list";
    static constexpr const char* SEND_PART = ui::NearbyDeviceRow::SEND_PART;

    [[nodiscard]] static QString title();
    [[nodiscard]] static QString lookingText();
    [[nodiscard]] static QString hintText();
    [[nodiscard]] static QString sendText();

    /// Follows `source` from now until it is destroyed.
    explicit DevicePickerView(Source source, QWidget* parent = nullptr);
    ~DevicePickerView() override;

    DevicePickerView(const DevicePickerView&) = delete;
    DevicePickerView& operator=(const DevicePickerView&) = delete;

    /// Says under the title what will be sent (one line, elided at its end); nothing when empty.
    void setWhat(const QString& what);
    /// What the picker says it will send, in full; empty when it says nothing.
    [[nodiscard]] QString what() const { return what_; }

    /// Whether the empty state shows rather than the list.
    [[nodiscard]] bool showsEmptyState() const;
    /// The rows in the order shown, keyed by the device's id in hex.
    [[nodiscard]] std::vector<std::pair<std::string, QWidget*>> rows() const;
    /// Whether this view has asked for the search and not given it up yet.
    [[nodiscard]] bool isLooking() const { return looking_; }

    [[nodiscard]] QSize sizeHint() const override { return {WIDTH, HEIGHT}; }

    /// Shows the list as it stands now: the empty state, or one row per device in the source's
    /// order, each device keeping its row (and the row its focus) while it stays listed; or, while
    /// nothing can be sent yet, why.
    void refresh();

Q_SIGNALS:
    /// The user pressed the "Send" of this device's row.
    void picked(const shared::app::NearbyDevice& device);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    [[nodiscard]] ui::NearbyDeviceRow* makeRow(const shared::app::NearbyDevice& device);
    void pick(const std::string& idHex);

    Source source_;
    bool looking_ = false;
    QStackedWidget* pages_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* listPage_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    ui::Spinner* spinner_ = nullptr;
    QLabel* lookingLabel_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QLabel* whatLabel_ = nullptr;
    QString what_;
    using DevicePickerRows = ui::KeyedRows<shared::app::NearbyDevice, ui::NearbyDeviceRow>;
    std::optional<DevicePickerRows> rows_;
};

}  // namespace twn::tray
