#pragma once
// An app model on a real core in a temporary folder, for the settings window's tests, with known
// devices written into the trust store's document before the core reads it, as an earlier run of
// the program would have left them.

#include "core/crypto/CryptoProvider.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/QuietPlatform.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/storage/StoredJson.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "support/TempFolder.hpp"
#include "tray/TestChoices.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/model/AppModel.hpp"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/stat.h>

namespace twn::test {

/// One known device as the trust store keeps it.
struct SeededDevice {
    SeededDevice(std::uint8_t seedByte, std::string name) : seed(seedByte), givenName(std::move(name)) {}

    std::uint8_t seed;
    std::string givenName;
    std::optional<std::string> nickname{};
    bool verified = false;
    bool blocked = false;
    bool acceptAutomatically = false;
    bool showNotifications = false;
    std::optional<std::string> platform{};
    /// The list shows the latest seen first.
    std::int64_t lastSeen = 1'000;
};

/// A public key made of the seed; the store checks only that the id is its digest.
inline std::vector<std::uint8_t> seededKey(std::uint8_t seed) {
    return std::vector<std::uint8_t>(shared::trust::DocumentTrustedDeviceStore::PUBLIC_KEY_SIZE, seed);
}

inline core::protocol::DeviceId seededId(std::uint8_t seed) {
    const core::crypto::OpenSslCryptoProvider crypto;
    return core::protocol::DeviceId::fromDigest(core::crypto::sha256(crypto, seededKey(seed)));
}

class SettingsFixture {
public:
    /// Writes the known devices where the core reads them at its start.
    void seed(const std::vector<SeededDevice>& devices) const {
        using Stored = shared::trust::DocumentTrustedDeviceStore::Stored;
        std::vector<Stored> rows;
        for (const SeededDevice& device : devices) {
            Stored row;
            row.id = seededId(device.seed).hex();
            const std::vector<std::uint8_t> key = seededKey(device.seed);
            static constexpr char HEX[] = "0123456789abcdef";
            for (const std::uint8_t byte : key) {
                row.publicKey += HEX[byte >> 4];
                row.publicKey += HEX[byte & 0x0f];
            }
            row.givenName = device.givenName;
            row.nickname = device.nickname;
            row.firstSeen = 1;
            row.lastSeen = device.lastSeen;
            row.verified = device.verified;
            row.blocked = device.blocked;
            row.acceptAutomatically = device.acceptAutomatically;
            row.showNotifications = device.showNotifications;
            row.platform = device.platform;
            rows.push_back(std::move(row));
        }
        writeDocument(shared::trust::DocumentTrustedDeviceStore::DOCUMENT_NAME,
                      shared::storage::encodeDocument(shared::trust::DocumentTrustedDeviceStore::serializer(), rows));
    }

    /// Writes the settings where the core reads them at its start.
    void storeSettings(const shared::settings::SettingsRepository::Stored& settings) const {
        writeDocument(shared::settings::SettingsRepository::DOCUMENT_NAME,
                      shared::storage::encodeDocument(shared::settings::SettingsRepository::serializer(), settings));
    }

    /// A model that has started, or found no identity when `noIdentity`; the settings and the known
    /// devices are listed before it is handed out.
    std::unique_ptr<ui::AppModel> startedModel(bool noIdentity = false, std::size_t knownDevices = 0) {
        if (noIdentity) {
            // A folder where the key file should be cannot be read as a key.
            std::filesystem::create_directories(dataDirectory() + "/identity.key");
        }
        ui::AppSetup setup;
        setup.dataDirectory = dataDirectory();
        setup.role = ui::AppSetup::App{root / "Downloads", root / "Downloads/.tarnwick-partial"};
        setup.version = "2.5.1";
        setup.identity = ui::AppSetup::File{dataDirectory() + "/identity.key"};
        ui::AppModel::Options options;
        options.buildPlatform = shared::desktop::quietPlatform(dnsSd);
        options.log = &log;
        auto model = std::make_unique<ui::AppModel>(std::move(setup), nullptr, std::move(options));
        model->start();
        // Until the core runs, the model shows what is stored: a started one shows the core's own.
        runQtUntil([&] {
            const bool answered =
                noIdentity ? std::holds_alternative<ui::phase::NoIdentity>(model->phase()) : model->engine() != nullptr;
            return answered && model->settings().has_value() && model->trusted().size() == knownDevices;
        });
        return model;
    }

    [[nodiscard]] std::string dataDirectory() const { return root / "data"; }

    /// The desktop's choices in this folder (testChoices), made at the first call.
    tray::DesktopChoices& choices() {
        if (!choices_) choices_ = testChoices(root.path());
        return *choices_;
    }

    TempFolder root;
    std::shared_ptr<shared::desktop::QuietDnsSd> dnsSd = std::make_shared<shared::desktop::QuietDnsSd>();
    ui::CapturedLog log;

private:
    void writeDocument(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
        const std::string documents = dataDirectory() + "/" + std::string(shared::desktop::DataFolder::DOCUMENTS);
        std::filesystem::create_directories(documents);
        ::chmod(dataDirectory().c_str(), 0700);
        ::chmod(documents.c_str(), 0700);
        std::ofstream(documents + "/" + std::string(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::unique_ptr<tray::DesktopChoices> choices_;
};

/// The known device `id` as the model lists it now.
inline std::optional<shared::trust::TrustedDevice> listedDevice(const ui::AppModel& model,
                                                                const core::protocol::DeviceId& id) {
    for (const auto& device : model.trusted()) {
        if (device.id == id) return device;
    }
    return std::nullopt;
}

}  // namespace twn::test
