/*
 * Maps the model's phase onto the not-ready facts. Starting, NoIdentity and StartFailed each fill
 * their own fields, and any other phase means ready and gives none.
 */
#include "ui/model/NotReadyOfModel.hpp"

#include <variant>

namespace twn::ui {

std::optional<NotReadyState> notReadyOf(const AppModel& model) {
    NotReadyState state;
    state.configFile = model.setup().configFile;
    if (const auto* starting = std::get_if<phase::Starting>(&model.phase())) {
        // Only the awaited item is set here; `phase` keeps NotReadyState's default.
        state.waitingFor = starting->waitingFor;
    } else if (const auto* none = std::get_if<phase::NoIdentity>(&model.phase())) {
        state.phase = NotReadyPhase::NoIdentity;
        state.identityPlace = none->place;
        state.identityTrouble = none->kind;
    } else if (const auto* failed = std::get_if<phase::StartFailed>(&model.phase())) {
        state.phase = NotReadyPhase::StartFailed;
        state.startFailure = failed->reason;
    } else {
        return std::nullopt;
    }
    return state;
}

}  // namespace twn::ui
