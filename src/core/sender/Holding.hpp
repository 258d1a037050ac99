#pragma once
// The hold state of an outgoing transfer with the time marks the retry loop needs: when the current
// hold began and when the last one ended.

#include "core/async/Clock.hpp"
#include "core/session/Paused.hpp"

#include <optional>
#include <string>

namespace twn::core::sender {

struct Holding {
    bool byMe = false;
    bool byPeer = false;
    /// When the current hold began; none while neither flag is set.
    std::optional<async::TimeMark> since;
    /// When the last hold ended; none until one has.
    std::optional<async::TimeMark> movedAt;

    /// Who holds the transfer while either flag is set; none otherwise.
    [[nodiscard]] std::optional<session::Paused> paused() const;

    /// The state after setting the given flags at `at` (a flag given as none keeps its value): a hold
    /// that goes on keeps `since`, one that begins starts at `at`; `movedAt` becomes `at` only when
    /// the last holder lets go. Setting a flag to the value it has gives an equal state.
    [[nodiscard]] Holding with(async::TimeMark at, std::optional<bool> byMe, std::optional<bool> byPeer) const;

    friend bool operator==(const Holding&, const Holding&) = default;
};

/// "Holding(byMe=true, byPeer=false, since=<ns>, movedAt=null)".
[[nodiscard]] std::string toString(const Holding& holding);

}  // namespace twn::core::sender
