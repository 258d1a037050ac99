// twn-view-pictures FOLDER: writes what the tray's small views look like into FOLDER, for people to
// look at (tools/docs-screenshots runs it): an offer's question and a send's confirmation
// (offer-question.png, send-confirmation.png), and the device picker empty and with devices
// (picker-empty.png, picker-devices.png). Each view is drawn by Qt, as shown, on the private desktop
// of tools/with-desktop.sh only: it refuses to put windows on the user's own screen. TWN_PALETTE=dark
// draws them in a dark palette.
#include "core/admission/PromptRequest.hpp"
#include "core/protocol/DeviceId.hpp"
#include "shared/app/NearbyDevice.hpp"
#include "tray/DevicePickerView.hpp"
#include "tray/FakeNearby.hpp"
#include "tray/MenuBarPanel.hpp"
#include "tray/OfferQuestionView.hpp"
#include "ui/desktop/ChosenPalette.hpp"
#include "ui/widgets/SendConfirmationView.hpp"

#include <QApplication>
#include <QDir>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr int kUsage = 2;
constexpr int kFailed = 1;

using twn::core::protocol::DeviceId;

bool onThePrivateDesktop() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return qgetenv("TWN_TEST_DESKTOP") == "1" && !qEnvironmentVariableIsEmpty("DISPLAY") &&
           (platform.isEmpty() || platform == "xcb");
}

DeviceId pictureDeviceId(std::uint8_t seed) {
    std::array<std::uint8_t, DeviceId::DIGEST_SIZE> digest{};
    digest.fill(seed);
    return DeviceId::fromDigest(digest);
}

twn::shared::app::NearbyDevice pictureDevice(std::uint8_t seed, std::string name, std::optional<std::string> platform) {
    return twn::shared::app::NearbyDevice{
        pictureDeviceId(seed), std::move(platform),
        twn::shared::trust::DevicePresentation{.name = std::move(name), .shortFingerprint = "0000 0000 0000"}};
}

/// Writes what `view` draws now as FOLDER/NAME; says so when it cannot.
bool save(QWidget& view, const QDir& folder, const char* name) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (view.grab().save(path, "PNG")) return true;
    std::fprintf(stderr, "twn-view-pictures: cannot write %s\n", qPrintable(path));
    return false;
}

/// An offer from a device not known yet, and a send to one that asks to be confirmed.
bool questions(const QDir& folder) {
    const twn::core::protocol::message::Offer offer{
        twn::core::protocol::message::TransferId(std::string(32, 'd')),
        {twn::core::protocol::message::OfferItem{twn::core::protocol::message::ItemKind::File, 3'400'000,
                                                 "IMG_20240611_holiday_at_the_lake_with_everyone.jpg", std::nullopt,
                                                 std::nullopt}}};
    twn::tray::OfferQuestionView offerQuestion(
        twn::core::admission::PromptRequest{pictureDeviceId(3), "Anna's phone", false, false, false, offer}, {});
    twn::shared::trust::DevicePresentation device;
    device.name = "Workshop laptop";
    twn::ui::SendConfirmationView confirm(device, {});
    bool written = true;
    for (auto [view, name] : {std::pair<QWidget*, const char*>{&offerQuestion, "offer-question.png"},
                              std::pair<QWidget*, const char*>{&confirm, "send-confirmation.png"}}) {
        view->adjustSize();
        view->show();
        written = save(*view, folder, name) && written;
    }
    return written;
}

/// The picker while nothing is seen, then with a verified device, a plain one and one whose long,
/// hostile name another device uses too.
bool picker(const QDir& folder) {
    twn::test::FakeNearby list;
    twn::tray::MenuBarPanel panel(twn::tray::MenuBarPanel::Mode::Question,
                                  new twn::tray::DevicePickerView(list.source()));
    panel.showAt(QPoint(0, 0));
    bool written = save(panel, folder, "picker-empty.png");
    list.devices = {pictureDevice(1, "Anna's laptop", "linux"), pictureDevice(2, "Pixel 8", "android"),
                    pictureDevice(3, "<b>Boss</b> & \u202Egnp.exe — a very long name that goes on", "ios")};
    list.devices[0].shown.isKnown = true;
    list.devices[0].shown.isVerified = true;
    list.devices[2].shown.nameUsedByAnotherDevice = true;
    list.devices[2].shown.isKnown = true;
    list.changed();
    QApplication::processEvents();
    written = save(panel, folder, "picker-devices.png") && written;
    panel.close();
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: twn-view-pictures FOLDER\n");
        return kUsage;
    }
    if (!onThePrivateDesktop()) {
        std::fprintf(stderr, "twn-view-pictures: run it through tools/with-desktop.sh\n");
        return kUsage;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists()) {
        std::fprintf(stderr, "twn-view-pictures: no folder %s\n", argv[1]);
        return kUsage;
    }
    QApplication application(argc, argv);
    twn::test::useChosenPalette();
    const bool questionsWritten = questions(folder);
    const bool pickerWritten = picker(folder);
    return questionsWritten && pickerWritten ? 0 : kFailed;
}
