#pragma once
// The lines that say why nothing can be sent or received yet, while Tarnwick starts or after its
// start failed, worked out from the facts of that start alone, so that every window that tells it
// says it in the same words. UTF-8, fixed English, no state.

#include "shared/identity/SecretPlace.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::ui {

/// How a start that is not ready stands.
enum class NotReadyPhase { Starting, NoIdentity, StartFailed };

/// The facts of a start that is not ready, as its lines tell them.
struct NotReadyState {
    NotReadyPhase phase = NotReadyPhase::Starting;
    /// Where the identity is kept that the start has been waiting for (Starting), when it has.
    std::optional<shared::identity::SecretPlace> waitingFor{};
    /// Where the identity that cannot be read is kept (NoIdentity).
    shared::identity::SecretPlace identityPlace{};
    /// Whether that identity cannot be read, is missing, or is not a key (NoIdentity).
    shared::identity::SecretTrouble identityTrouble = shared::identity::SecretTrouble::Failed;
    /// The configuration file, which the hint to keep the identity in a file names.
    std::string configFile{};
    /// Why the start failed (StartFailed).
    std::string startFailure{};
};

class NotReadyTexts {
public:
    static constexpr std::string_view STARTING = "Starting\u2026";
    static constexpr std::string_view WAITING_FOR_IDENTITY =
        "Starting\u2026 waiting for this computer\u2019s identity, kept in ";
    static constexpr std::string_view WAITING_FOR_IDENTITY_UNPLACED =
        "Starting\u2026 waiting for this computer\u2019s identity.";
    static constexpr std::string_view KEYRING_NOT_ANSWERING =
        "The keyring has not answered yet: unlock it if it asks for its password, or start it (log in to a desktop "
        "that runs one).";
    static constexpr std::string_view NO_IDENTITY =
        "This computer\u2019s Tarnwick identity cannot be read, so nothing can be sent or received.";
    static constexpr std::string_view IDENTITY_IN_KEYRING_BEFORE = "It is kept in the keyring as \u201c";
    static constexpr std::string_view IDENTITY_IN_KEYRING_AFTER = "\u201d: unlock the keyring";
    static constexpr std::string_view KEYRING_UNANSWERED_AFTER =
        "\u201d, and no keyring service answers: start the keyring (log in to a desktop that runs one)";
    static constexpr std::string_view IDENTITY_TO_FILE_BEFORE = "Or set UsesSecretService=false in ";
    static constexpr std::string_view IDENTITY_TO_FILE_AFTER = " to start with a new identity kept in a file.";
    static constexpr std::string_view IDENTITY_IN_FILE_BEFORE = "It is kept in ";
    static constexpr std::string_view IDENTITY_IN_FILE_AFTER = ": make it readable";
    static constexpr std::string_view IDENTITY_MISSING = "This computer\u2019s identity is missing: it was kept in ";
    static constexpr std::string_view IDENTITY_IN_KEYRING = "the keyring as \u201c";
    static constexpr std::string_view MISSING_FROM_FILE =
        "Nothing can be sent or received until it is back: put it back there (or mount the disk it is on)";
    static constexpr std::string_view MISSING_BEHIND_LINK_BEFORE =
        "Nothing can be sent or received until it is back: mount the disk that holds ";
    static constexpr std::string_view MISSING_BEHIND_LINK_AFTER = " (or put it back there)";
    static constexpr std::string_view LINK_LEADS_BEFORE = ", where ";
    static constexpr std::string_view LINK_LEADS_AFTER = " leads";
    static constexpr std::string_view MISSING_FROM_KEYRING =
        "Nothing can be sent or received until it is back: restore the keyring that held it";
    static constexpr std::string_view KEYRING_ITEM = "The keyring\u2019s item \u201c";
    static constexpr std::string_view NOT_A_KEY = " is not a Tarnwick key: put this computer\u2019s key in its place";
    /// Ends what to do about a key that is no key where Try Again and Start as a New Device are offered.
    static constexpr std::string_view THEN_TRY_AGAIN_OR_NEW_DEVICE =
        ", then choose Try Again; or choose Start as a New Device\u2026, which keeps it aside.";
    static constexpr std::string_view START_FAILED = "Tarnwick could not start: ";
    /// Ends what to do where Try Again is offered beside the lines.
    static constexpr std::string_view THEN_TRY_AGAIN = ", then choose Try Again.";

    /// Whether the lines are shown beside Try Again, which they may then tell the user to choose.
    enum class Beside { TryAgain, NoTryAgain };

    NotReadyTexts() = delete;

    /// The lines that say why nothing can be sent or received yet, top to bottom.
    [[nodiscard]] static std::vector<std::string> lines(const NotReadyState& state, Beside beside);
    /// Where the identity is kept, as a sentence continues "kept in ": the file's path (where its
    /// link leads, when it is one), or the keyring's item.
    [[nodiscard]] static std::string identityPlaceText(const shared::identity::SecretPlace& place);
};

}  // namespace twn::ui
