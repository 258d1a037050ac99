#pragma once
// Keeps the user's settings in "settings.json", publishes them, and applies each change one at a
// time. Storage trouble never reaches the caller: it is marked in DocumentWrites.

#include "core/async/Observable.hpp"
#include "shared/settings/Settings.hpp"
#include "shared/storage/CachedDocument.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace twn::shared::settings {

class SettingsRepository {
public:
    static constexpr std::string_view DOCUMENT_NAME = "settings.json";
    /// The longest device name kept, in Unicode scalar values.
    static constexpr std::int32_t MAX_NAME_SCALARS = 64;

    /// The record written to the document: the settings with the mirror target as unchecked text.
    struct Stored {
        std::optional<std::string> deviceName;
        bool receiving = true;
        bool knownDevicesOnly = false;
        std::optional<std::string> mirrorNotificationsTo;
        bool showReceivedOnHome = true;
        bool blackBackground = false;
        friend bool operator==(const Stored&, const Stored&) = default;
    };
    [[nodiscard]] static storage::JsonSerializer<Stored> serializer();
    /// The settings a stored record gives, as `load` publishes them.
    [[nodiscard]] static Settings settingsOf(const Stored& stored);

    /// Reads nothing.
    SettingsRepository(storage::DocumentStore& documents, storage::DocumentWrites& writes);
    SettingsRepository(const SettingsRepository&) = delete;
    SettingsRepository& operator=(const SettingsRepository&) = delete;

    /// Observe only. All defaults until `load` has run.
    [[nodiscard]] const core::async::Observable<Settings>& settings() const { return settings_; }

    /// Reads the document and publishes what it holds (cleaned; nothing is written back).
    asio::awaitable<void> load();
    /// Applies `change` to the published value under the lock; a different result is saved and
    /// published, even when the save fails. `change` must not call back into the repository; what
    /// it throws reaches the caller and changes nothing.
    asio::awaitable<void> update(std::function<Settings(const Settings&)> change);

    /// `name` cleaned for display on one line, at most 64 scalars; none when nothing is left.
    [[nodiscard]] static std::optional<std::string> cleanDeviceName(const std::optional<std::string>& name);

private:
    core::async::Observable<Settings> settings_;
    storage::CachedDocument<Settings, Stored> document_;
};

}  // namespace twn::shared::settings
