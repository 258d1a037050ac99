#pragma once
// The few rtnetlink messages the LAN path monitor speaks: dump requests for links and addresses, and
// the reader of what the kernel sends back. The reader never reads past a message's or attribute's own
// length; a message that is truncated, malformed or of a type it does not know is skipped.

#include "shared/network/NetworkFacts.hpp"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace twn::shared::network {

struct LinkUpdate {
    LinkFacts link;
};
struct LinkRemoval {
    int index = 0;
};
struct AddressUpdate {
    AddressFacts address;
};
struct AddressRemoval {
    AddressFacts address;
};
/// The end of the dump answering the request with `sequence`.
struct DumpEnd {
    std::uint32_t sequence = 0;
};
/// The kernel refused the request with `sequence` (`error` is a positive errno value).
struct RequestFailed {
    std::uint32_t sequence = 0;
    int error = 0;
};

using RtnetlinkEvent = std::variant<LinkUpdate, LinkRemoval, AddressUpdate, AddressRemoval, DumpEnd, RequestFailed>;

struct RtnetlinkBatch {
    std::vector<RtnetlinkEvent> events;
    /// A dump part of this datagram says the tables changed while it was being made.
    bool dumpInterrupted = false;
};

/// The events in one datagram from the kernel, in order. Never fails.
[[nodiscard]] RtnetlinkBatch parseRtnetlink(std::span<const std::uint8_t> datagram);

/// What a dump request asks for.
enum class DumpKind { Links, Addresses };
/// A request for a dump of every link or of every IPv4 and IPv6 address.
[[nodiscard]] std::vector<std::uint8_t> dumpRequest(DumpKind kind, std::uint32_t sequence);

}  // namespace twn::shared::network
