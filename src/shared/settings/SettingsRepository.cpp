/*
 * Connects the settings to their stored JSON document. `toSettings` and `toStored` convert between
 * the Settings in memory and the Stored record that the serializer writes, which keeps the mirror
 * target as hex text. The CachedDocument does the locking and file work, and publishes each loaded
 * or changed value into `settings_`. Device names are cleaned both when read and when changed.
 */
#include "shared/settings/SettingsRepository.hpp"

#include "core/protocol/text/DisplayText.hpp"
#include "shared/storage/JsonFields.hpp"

#include <utility>

namespace twn::shared::settings {

namespace {

Settings toSettings(const SettingsRepository::Stored& stored) {
    Settings settings;
    // A stored name is published cleaned even if it was never cleaned on disk; the document itself
    // is not rewritten.
    settings.deviceName = SettingsRepository::cleanDeviceName(stored.deviceName);
    settings.receiving = stored.receiving;
    settings.knownDevicesOnly = stored.knownDevicesOnly;
    if (stored.mirrorNotificationsTo) {
        // Only text that is present is parsed; an absent mirror target stays none.
        settings.mirrorNotificationsTo = core::protocol::DeviceId::parse(*stored.mirrorNotificationsTo);
    }
    settings.showReceivedOnHome = stored.showReceivedOnHome;
    settings.blackBackground = stored.blackBackground;
    return settings;
}

SettingsRepository::Stored toStored(const Settings& settings) {
    SettingsRepository::Stored stored;
    stored.deviceName = settings.deviceName;
    stored.receiving = settings.receiving;
    stored.knownDevicesOnly = settings.knownDevicesOnly;
    if (settings.mirrorNotificationsTo) stored.mirrorNotificationsTo = settings.mirrorNotificationsTo->hex();
    stored.showReceivedOnHome = settings.showReceivedOnHome;
    stored.blackBackground = settings.blackBackground;
    return stored;
}

}  // namespace

storage::JsonSerializer<SettingsRepository::Stored> SettingsRepository::serializer() {
    // These keys are the document's format, so renaming one changes which stored key is read.
    return storage::objectSerializer<Stored>({
        storage::field("deviceName", &Stored::deviceName),
        storage::defaultedField("receiving", &Stored::receiving),
        storage::defaultedField("knownDevicesOnly", &Stored::knownDevicesOnly),
        storage::field("mirrorNotificationsTo", &Stored::mirrorNotificationsTo),
        storage::defaultedField("showReceivedOnHome", &Stored::showReceivedOnHome),
        storage::defaultedField("blackBackground", &Stored::blackBackground),
    });
}

SettingsRepository::SettingsRepository(storage::DocumentStore& documents, storage::DocumentWrites& writes)
    : document_(documents, std::string(DOCUMENT_NAME), {serializer(), toSettings, toStored}, writes, settings_) {}

Settings SettingsRepository::settingsOf(const Stored& stored) {
    return toSettings(stored);
}

std::optional<std::string> SettingsRepository::cleanDeviceName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string cleaned = core::protocol::text::DisplayText::clean(*name, MAX_NAME_SCALARS, false);
    // A name that cleans to nothing becomes none, which stands for the platform's default name,
    // instead of an empty name.
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

asio::awaitable<void> SettingsRepository::load() {
    co_await document_.load();
}

asio::awaitable<void> SettingsRepository::update(std::function<Settings(const Settings&)> change) {
    // `change` is referred to, not copied; it lives in this coroutine's frame while `replace` is
    // awaited.
    std::function<std::optional<Settings>(const Settings&)> next = [&change](const Settings& current) {
        Settings changed = change(current);
        // The name is cleaned before `replace` compares, so a change whose cleaned result equals
        // the current settings writes and publishes nothing.
        changed.deviceName = cleanDeviceName(changed.deviceName);
        return std::optional<Settings>(std::move(changed));
    };
    co_await document_.replace(std::move(next));
}

}  // namespace twn::shared::settings
