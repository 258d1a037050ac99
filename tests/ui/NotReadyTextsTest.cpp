#include "ui/texts/NotReadyTexts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

using shared::identity::SecretPlace;
using shared::identity::SecretTrouble;

// Where no Try Again is beside the lines (a panel, the share window), they say what to do and end
// there; beside the menu's Try Again they tell the user to choose it.
TEST(NotReadyTextsTest, WhatToDoPromisesTryAgainOnlyBesideOne) {
    const SecretPlace keyring{true, "Tarnwick device identity"};
    const SecretPlace file{false, "/home/u/.local/share/tarnwick/identity.key"};
    const SecretPlace link{false, "/home/u/.local/share/tarnwick/identity.key", "/media/u/disk/identity.key"};
    struct Case {
        const char* name;
        SecretPlace place;
        SecretTrouble trouble;
        /// The line that says what to do, where no Try Again is beside it.
        std::string whatToDo;
        /// Its end beside Try Again, when that is more than choosing Try Again.
        std::string besideEnd = {};
    };
    const Case cases[] = {
        {"a locked keyring", keyring, SecretTrouble::Failed,
         "It is kept in the keyring as \u201cTarnwick device identity\u201d: unlock the keyring."},
        {"no keyring service", keyring, SecretTrouble::Unanswered,
         "It is kept in the keyring as \u201cTarnwick device identity\u201d, and no keyring service answers: start the "
         "keyring (log in to a desktop that runs one)."},
        {"an unreadable file", file, SecretTrouble::Failed,
         "It is kept in /home/u/.local/share/tarnwick/identity.key: make it readable."},
        {"a missing file", file, SecretTrouble::Missing,
         "Nothing can be sent or received until it is back: put it back there (or mount the disk it is on)."},
        {"a missing file behind a link", link, SecretTrouble::Missing,
         "Nothing can be sent or received until it is back: mount the disk that holds /media/u/disk (or put it back "
         "there)."},
        {"missing from the keyring", keyring, SecretTrouble::Missing,
         "Nothing can be sent or received until it is back: restore the keyring that held it."},
        {"a file that is not a key", file, SecretTrouble::NotAKey,
         "/home/u/.local/share/tarnwick/identity.key is not a Tarnwick key: put this computer\u2019s key in its "
         "place.",
         " then choose Try Again; or choose Start as a New Device\u2026, which keeps it aside."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotReadyState state;
        state.phase = NotReadyPhase::NoIdentity;
        state.identityPlace = c.place;
        state.identityTrouble = c.trouble;
        const std::vector<std::string> alone = NotReadyTexts::lines(state, NotReadyTexts::Beside::NoTryAgain);
        ASSERT_EQ(alone.size(), 2U);
        EXPECT_EQ(alone[1], c.whatToDo);
        EXPECT_EQ(alone[0].find("Try Again"), std::string::npos);

        std::vector<std::string> beside = alone;
        beside[1].back() = ',';
        beside[1] += c.besideEnd.empty() ? std::string(" then choose Try Again.") : c.besideEnd;
        EXPECT_EQ(NotReadyTexts::lines(state, NotReadyTexts::Beside::TryAgain), beside);
    }
}

}  // namespace
}  // namespace twn::ui
