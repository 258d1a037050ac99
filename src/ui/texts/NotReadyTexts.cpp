/*
 * Builds the lines a window shows while the start is not ready, choosing them by phase. NoIdentity
 * says where the identity is kept and what is wrong with it. StartFailed gives the failure and the
 * hint that it retries by itself. Starting says what the start is waiting for, or just that it is
 * starting. The Beside argument only changes how the "what to do" sentences end, adding Try Again
 * where the window offers it. identityPlaceText is shared by several lines, so a place is named
 * the same way in each.
 */
#include "ui/texts/NotReadyTexts.hpp"

#include "ui/texts/AppTexts.hpp"

namespace twn::ui {

std::vector<std::string> NotReadyTexts::lines(const NotReadyState& state, Beside beside) {
    // What to do, and Try Again only where the user can choose it.
    const std::string then(beside == Beside::TryAgain ? THEN_TRY_AGAIN : ".");
    switch (state.phase) {
        case NotReadyPhase::NoIdentity: {
            using Trouble = shared::identity::SecretTrouble;
            const shared::identity::SecretPlace& place = state.identityPlace;
            if (state.identityTrouble == Trouble::Missing) {
                std::string whatToDo(place.keyring ? MISSING_FROM_KEYRING : MISSING_FROM_FILE);
                // Most often the disk the link leads onto is not mounted: its folder is what to look for.
                if (!place.keyring && !place.linkedTo.empty()) {
                    // For "/mnt/disk/key" this gives "/mnt/disk", and for "/key" the slash is at
                    // 0, which gives "/". With no slash, rfind returns npos and substr keeps the
                    // whole path.
                    const auto slash = place.linkedTo.rfind('/');
                    const std::string folder = slash == 0 ? "/" : place.linkedTo.substr(0, slash);
                    whatToDo =
                        std::string(MISSING_BEHIND_LINK_BEFORE) + folder + std::string(MISSING_BEHIND_LINK_AFTER);
                }
                // A missing identity always gives exactly two lines: where it was kept, then what
                // to do.
                return {std::string(IDENTITY_MISSING) + identityPlaceText(place) + ".", whatToDo + then};
            }
            std::vector<std::string> lines{std::string(NO_IDENTITY)};
            // A NotAKey trouble with an empty name falls through to the keyring and file branches
            // below, like the other troubles.
            if (state.identityTrouble == Trouble::NotAKey && !place.name.empty()) {
                // KEYRING_ITEM opens the quote and it is closed here; a file is named by its bare
                // name.
                const std::string what = place.keyring ? std::string(KEYRING_ITEM) + place.name + "\u201d" : place.name;
                // Beside Try Again the line offers both Try Again and Start as a New Device;
                // otherwise it ends like the other sentences.
                lines.push_back(what + std::string(NOT_A_KEY) +
                                (beside == Beside::TryAgain ? std::string(THEN_TRY_AGAIN_OR_NEW_DEVICE) : then));
            } else if (place.keyring) {
                // Unanswered changes only the end of the sentence: no keyring service answered, so
                // the user is told to start one rather than unlock it.
                const bool unanswered = state.identityTrouble == Trouble::Unanswered;
                lines.push_back(std::string(IDENTITY_IN_KEYRING_BEFORE) + place.name +
                                std::string(unanswered ? KEYRING_UNANSWERED_AFTER : IDENTITY_IN_KEYRING_AFTER) + then);
                // The hint to keep the identity in a file names the configuration file, so it is
                // left out when that path is empty.
                if (!state.configFile.empty()) {
                    lines.push_back(std::string(IDENTITY_TO_FILE_BEFORE) + state.configFile +
                                    std::string(IDENTITY_TO_FILE_AFTER));
                }
            } else if (!place.name.empty()) {
                // A file place with an empty name gets no second line, which leaves NO_IDENTITY
                // alone.
                lines.push_back(std::string(IDENTITY_IN_FILE_BEFORE) + identityPlaceText(place) +
                                std::string(IDENTITY_IN_FILE_AFTER) + then);
            }
            return lines;
        }
        case NotReadyPhase::StartFailed:
            // The hint says the start retries by itself, so Beside plays no part here.
            return {std::string(START_FAILED) + state.startFailure, std::string(START_FAILED_HINT)};
        case NotReadyPhase::Starting:
            if (state.waitingFor) {
                // Where it is kept is known only once the store is chosen, and the choice may be what waits.
                std::vector<std::string> lines{state.waitingFor->name.empty()
                                                   ? std::string(WAITING_FOR_IDENTITY_UNPLACED)
                                                   : std::string(WAITING_FOR_IDENTITY) +
                                                         identityPlaceText(*state.waitingFor) + "."};
                // Only a keyring can fail to answer, so a file place gets no second line.
                if (state.waitingFor->keyring) lines.emplace_back(KEYRING_NOT_ANSWERING);
                return lines;
            }
            // Starting with nothing to wait for, and any phase outside the switch, end in the
            // single STARTING line.
            break;
    }
    return {std::string(STARTING)};
}

std::string NotReadyTexts::identityPlaceText(const shared::identity::SecretPlace& place) {
    // A keyring item is shown in curly quotes; a linked file is shown as its target followed by
    // the link, as in "<target>, where <name> leads".
    if (place.keyring) return std::string(IDENTITY_IN_KEYRING) + place.name + "\u201d";
    if (!place.linkedTo.empty()) {
        return place.linkedTo + std::string(LINK_LEADS_BEFORE) + place.name + std::string(LINK_LEADS_AFTER);
    }
    return place.name;
}

}  // namespace twn::ui
