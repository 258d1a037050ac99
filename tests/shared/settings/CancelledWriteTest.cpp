// A caller cancelled while the settings' write waits for the disk: a change is shown only when
// written, and once its write has begun a cancel does not stop it.

#include "shared/settings/SettingsRepository.hpp"
#include "support/StoresOnDisk.hpp"

#include <gtest/gtest.h>

namespace twn::shared::settings::testing {
namespace {

TEST(CancelledWrite, AChangeMadeWhileTheCallerIsCancelledIsShownAndStored) {
    test::StoresOnDisk disk;
    SettingsRepository repository{disk.documents, disk.writes};
    disk.loop.runInRealTime(repository.load());

    std::function<Settings(const Settings&)> rename = [](const Settings& current) {
        Settings next = current;
        next.deviceName = "Desk";
        return next;
    };
    disk.cancelDuringWrite(repository.update(std::move(rename)));

    SettingsRepository restarted{disk.documents, disk.writes};
    disk.loop.runInRealTime(restarted.load());
    EXPECT_EQ(repository.settings().value(), restarted.settings().value());
    EXPECT_EQ(repository.settings().value().deviceName, std::optional<std::string>("Desk"));
}

}  // namespace
}  // namespace twn::shared::settings::testing
