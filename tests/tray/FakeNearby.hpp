#pragma once
// A nearby list that stands in for the app model's in the picker's and the controller's tests: it
// tells its followers when it changes, as the model's signal does, and counts the search requests.

#include "shared/app/NearbyDevice.hpp"
#include "tray/DevicePickerView.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

namespace twn::test {

struct FakeNearby {
    std::vector<shared::app::NearbyDevice> devices;
    ui::MissingService missing = ui::MissingService::None;
    int starts = 0;
    int stops = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> followers;

    /// Lists `now` and tells every follower still there.
    void set(std::vector<shared::app::NearbyDevice> now) {
        devices = std::move(now);
        changed();
    }
    void changed() {
        for (auto& [receiver, follower] : followers) {
            if (receiver) follower();
        }
    }

    /// The list must outlive every picker made from it.
    tray::DevicePickerView::Source source() {
        return {
            .nearby = [this] { return devices; },
            .follow = [this](QObject* receiver,
                             std::function<void()> changed) { followers.emplace_back(receiver, std::move(changed)); },
            .startLooking = [this] { ++starts; },
            .stopLooking = [this] { ++stops; },
            .missing = [this] { return missing; }};
    }
};

}  // namespace twn::test
