#pragma once
// The command line of tarnwick-peer: one command word, then its options. Anything the program cannot
// run with is a UsageError, which the program reports and exits with status 2 for.

#include "core/discovery/Endpoint.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/NotificationPayload.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace twn::test::peer {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The byte counts at which a transfer is held for a while, or cancelled, by this side.
struct Triggers {
    std::optional<std::int64_t> holdAt;
    std::optional<std::int64_t> holdForSeconds;
    std::optional<std::int64_t> cancelAt;

    friend bool operator==(const Triggers&, const Triggers&) = default;
};

struct IdCommand {
    std::string keyFile;

    friend bool operator==(const IdCommand&, const IdCommand&) = default;
};

struct ReceiveCommand {
    std::string data;
    std::string into;
    std::uint16_t port = 0;
    std::string host = "127.0.0.1";
    std::optional<std::string> keyFile;
    /// Each a device id (32 hex), or a device's public key (64 hex) that names the device and lets it
    /// be stored before it ever connects.
    std::vector<std::string> trust;
    bool answerPrompts = false;
    bool advertise = false;
    /// The name it goes by, for a test or a person to tell two peers apart.
    std::string name = "tarnwick-peer";
    /// The first flush of received data fails, as a disk's write-back error.
    bool failFirstFlush = false;
    Triggers triggers;

    friend bool operator==(const ReceiveCommand&, const ReceiveCommand&) = default;
};

namespace send_content {
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Notification {
    core::protocol::message::NotificationPayload payload;
    friend bool operator==(const Notification&, const Notification&) = default;
};
struct Files {
    std::vector<std::string> paths;
    friend bool operator==(const Files&, const Files&) = default;
};
}  // namespace send_content

using SendContent = std::variant<send_content::Text, send_content::Notification, send_content::Files>;

struct SendCommand {
    /// The receiver's address (`--to`), or the advertised name to look for (`--discover`).
    std::variant<core::discovery::Endpoint, std::string> target;
    core::protocol::DeviceId expect;
    std::optional<std::string> keyFile;
    std::optional<std::string> data;
    SendContent content;
    Triggers triggers;

    friend bool operator==(const SendCommand&, const SendCommand&) = default;
};

using Command = std::variant<IdCommand, ReceiveCommand, SendCommand>;

/// Reads `arguments` (without the program's name). Throws UsageError with a message fit to show.
[[nodiscard]] Command parseArguments(const std::vector<std::string>& arguments);

/// The text printed with a usage error.
[[nodiscard]] std::string usage();

}  // namespace twn::test::peer
