#pragma once
// The id texts the user interface shows and keys its rows by.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <string>

namespace twn::shared::desktop {

/// The whole id in groups of four joined by single spaces ("0123 4567 ... cdef").
[[nodiscard]] std::string deviceFingerprint(const core::protocol::DeviceId& id);
/// The id's 32 hex characters.
[[nodiscard]] std::string deviceIdHex(const core::protocol::DeviceId& id);
/// The first 12 characters in three groups of four: always the start of the fingerprint.
[[nodiscard]] std::string deviceShortFingerprint(const core::protocol::DeviceId& id);
/// The transfer id's 32 hex characters.
[[nodiscard]] std::string transferIdHex(const core::protocol::message::TransferId& id);

}  // namespace twn::shared::desktop
