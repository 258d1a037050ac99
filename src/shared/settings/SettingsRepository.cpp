#include "shared/settings/SettingsRepository.hpp"

#include "core/protocol/text/DisplayText.hpp"
#include "shared/storage/SaveThenApply.hpp"

#include <utility>

namespace twn::shared::settings {

using storage::Json;
using storage::JsonReader;
using storage::JsonWriter;

storage::JsonSerializer<SettingsRepository::Stored> SettingsRepository::serializer() {
    const Stored defaults;
    return {
        [defaults](const Stored& stored) {
            return JsonWriter()
                .optionalString("deviceName", stored.deviceName)
                .boolean("receiving", stored.receiving, defaults.receiving)
                .boolean("knownDevicesOnly", stored.knownDevicesOnly, defaults.knownDevicesOnly)
                .optionalString("mirrorNotificationsTo", stored.mirrorNotificationsTo)
                .boolean("showReceivedOnHome", stored.showReceivedOnHome, defaults.showReceivedOnHome)
                .boolean("blackBackground", stored.blackBackground, defaults.blackBackground)
                .take();
        },
        [defaults](const Json& value) {
            const JsonReader row(value);
            return Stored{
                row.optionalString("deviceName"),
                row.boolean("receiving", defaults.receiving),
                row.boolean("knownDevicesOnly", defaults.knownDevicesOnly),
                row.optionalString("mirrorNotificationsTo"),
                row.boolean("showReceivedOnHome", defaults.showReceivedOnHome),
                row.boolean("blackBackground", defaults.blackBackground),
            };
        },
    };
}

SettingsRepository::SettingsRepository(storage::DocumentStore& documents, storage::DocumentWrites& writes)
    : document_(documents, std::string(DOCUMENT_NAME), serializer(), Stored{}, writes) {}

std::optional<std::string> SettingsRepository::cleanDeviceName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string cleaned = core::protocol::text::DisplayText::clean(*name, MAX_NAME_SCALARS, false);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

asio::awaitable<void> SettingsRepository::load() {
    auto guard = co_await mutex_.scopedLock();
    const Stored stored = co_await document_.load();
    Settings next;
    next.deviceName = cleanDeviceName(stored.deviceName);
    next.receiving = stored.receiving;
    next.knownDevicesOnly = stored.knownDevicesOnly;
    if (stored.mirrorNotificationsTo) {
        next.mirrorNotificationsTo = core::protocol::DeviceId::parse(*stored.mirrorNotificationsTo);
    }
    next.showReceivedOnHome = stored.showReceivedOnHome;
    next.blackBackground = stored.blackBackground;
    settings_.set(std::move(next));
}

asio::awaitable<void> SettingsRepository::update(std::function<Settings(const Settings&)> change) {
    auto guard = co_await mutex_.scopedLock();
    const Settings current = settings_.value();
    Settings next = change(current);
    next.deviceName = cleanDeviceName(next.deviceName);
    if (next == current) co_return;
    Stored stored;
    stored.deviceName = next.deviceName;
    stored.receiving = next.receiving;
    stored.knownDevicesOnly = next.knownDevicesOnly;
    if (next.mirrorNotificationsTo) stored.mirrorNotificationsTo = next.mirrorNotificationsTo->hex();
    stored.showReceivedOnHome = next.showReceivedOnHome;
    stored.blackBackground = next.blackBackground;
    auto save = document_.save(stored);
    std::function<void()> publish = [this, &next] { settings_.set(std::move(next)); };
    co_await storage::saveThenApply(std::move(save), std::move(publish));
}

}  // namespace twn::shared::settings
