/*
 * Builds rtnetlink dump requests and reads the kernel's datagrams into events. `parseRtnetlink`
 * walks the netlink headers of a datagram; for link and address messages it hands the body to
 * `readLink` or `readAddress`, which walk the message's attributes with `forEachAttribute`. Every
 * fixed-size header is copied out through `readStruct`. Any message or attribute that fails its
 * checks is dropped, and parsing never throws.
 */
#include "shared/network/Rtnetlink.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace twn::shared::network {

namespace {

template <class T>
std::optional<T> readStruct(std::span<const std::uint8_t> bytes) {
    // Too few bytes gives nullopt; copying with memcpy rather than casting the pointer keeps
    // unaligned buffers readable.
    if (bytes.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// Calls `onAttribute(type, payload)` for each well-formed attribute; stops at the first that claims
// more bytes than are left.
template <class F>
void forEachAttribute(std::span<const std::uint8_t> bytes, F onAttribute) {
    while (bytes.size() >= sizeof(rtattr)) {
        const auto header = readStruct<rtattr>(bytes);
        const std::size_t length = header->rta_len;
        // A length below the attribute header would never advance, and one beyond the remaining
        // bytes would overread, so either ends the walk.
        if (length < sizeof(rtattr) || length > bytes.size()) return;
        // The mask drops the nested and byte-order flag bits, leaving the plain attribute type.
        onAttribute(static_cast<std::uint16_t>(header->rta_type & NLA_TYPE_MASK),
                    bytes.subspan(RTA_LENGTH(0), length - RTA_LENGTH(0)));
        // Moves to the next aligned attribute. For example, a 5-byte final attribute aligns to 8,
        // but only 5 bytes remain, so the clamp yields an empty span.
        bytes = bytes.subspan(std::min<std::size_t>(RTA_ALIGN(length), bytes.size()));
    }
}

std::optional<LinkFacts> readLink(std::span<const std::uint8_t> body) {
    const auto info = readStruct<ifinfomsg>(body);
    // Bridge port messages (AF_BRIDGE) come under the same types; a bridge port's RTM_DELLINK only
    // means it left the bridge, not that the link is gone.
    if (!info || info->ifi_family != AF_UNSPEC || info->ifi_index <= 0) return std::nullopt;
    LinkFacts link;
    link.index = info->ifi_index;
    link.type = info->ifi_type;
    link.flags = info->ifi_flags;
    // Attributes begin after the fixed header, padded to netlink alignment.
    const std::size_t start = NLMSG_ALIGN(sizeof(ifinfomsg));
    if (body.size() > start) {
        forEachAttribute(body.subspan(start), [&](std::uint16_t type, std::span<const std::uint8_t> value) {
            if (type != IFLA_IFNAME) return;
            // The name ends at its first NUL, or at the end of the payload if there is none.
            const auto end = std::find(value.begin(), value.end(), std::uint8_t{0});
            link.name.assign(value.begin(), end);
        });
    }
    return link;
}

std::optional<AddressFacts> readAddress(std::span<const std::uint8_t> body) {
    const auto info = readStruct<ifaddrmsg>(body);
    if (!info || info->ifa_index == 0) return std::nullopt;
    std::size_t size = 0;
    if (info->ifa_family == AF_INET) size = 4;
    if (info->ifa_family == AF_INET6) size = 16;
    if (size == 0) return std::nullopt;
    // For example, IPv4 allows prefixes up to 32 and IPv6 up to 128; any larger value drops the
    // message.
    const int maxPrefix = static_cast<int>(size * 8);
    if (info->ifa_prefixlen > maxPrefix) return std::nullopt;

    AddressFacts address;
    address.linkIndex = static_cast<int>(info->ifa_index);
    address.family = info->ifa_family;
    address.prefixLength = info->ifa_prefixlen;
    address.flags = info->ifa_flags;
    std::optional<std::span<const std::uint8_t>> local;
    std::optional<std::span<const std::uint8_t>> peer;
    const std::size_t start = NLMSG_ALIGN(sizeof(ifaddrmsg));
    if (body.size() > start) {
        forEachAttribute(body.subspan(start), [&](std::uint16_t type, std::span<const std::uint8_t> value) {
            // An address attribute of the wrong size is ignored, so the copy into the 16-byte
            // array can never overrun. An IPv4 address fills only the first 4 bytes.
            if ((type == IFA_LOCAL || type == IFA_ADDRESS) && value.size() != size) return;
            if (type == IFA_LOCAL) local = value;
            if (type == IFA_ADDRESS) peer = value;
            // A 32-bit IFA_FLAGS attribute, when present, overrides the 8-bit flags taken from the
            // header.
            if (type == IFA_FLAGS && value.size() >= sizeof(std::uint32_t)) {
                std::memcpy(&address.flags, value.data(), sizeof(std::uint32_t));
            }
        });
    }
    // On a point-to-point link IFA_ADDRESS is the far end; IFA_LOCAL is ours whenever present.
    const auto ours = local ? local : peer;
    // With neither address attribute present, there is no address to record.
    if (!ours) return std::nullopt;
    std::copy(ours->begin(), ours->end(), address.bytes.begin());
    return address;
}

}  // namespace

RtnetlinkBatch parseRtnetlink(std::span<const std::uint8_t> datagram) {
    RtnetlinkBatch batch;
    while (datagram.size() >= sizeof(nlmsghdr)) {
        const auto header = readStruct<nlmsghdr>(datagram);
        const std::size_t length = header->nlmsg_len;
        // A length that does not fit leaves no way to find the next message.
        if (length < sizeof(nlmsghdr) || length > datagram.size()) break;
        static_assert(NLMSG_HDRLEN == sizeof(nlmsghdr));
        const auto body = datagram.subspan(NLMSG_HDRLEN, length - NLMSG_HDRLEN);
        // The clamp covers a final message whose alignment padding is missing from the datagram.
        datagram = datagram.subspan(std::min<std::size_t>(NLMSG_ALIGN(length), datagram.size()));

        // One interrupted message marks the whole datagram.
        if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) batch.dumpInterrupted = true;
        switch (header->nlmsg_type) {
            case NLMSG_DONE: {
                // A negative status, for example -1, becomes RequestFailed with error 1. A missing
                // or non-negative status ends the dump normally.
                const auto status = readStruct<int>(body);
                if (status && *status < 0) {
                    batch.events.emplace_back(RequestFailed{header->nlmsg_seq, -*status});
                } else {
                    batch.events.emplace_back(DumpEnd{header->nlmsg_seq});
                }
                break;
            }
            case NLMSG_ERROR: {
                const auto error = readStruct<nlmsgerr>(body);
                // When the body is too short for a full `nlmsgerr`, only its leading error code is
                // read.
                const auto code = error ? std::optional<int>(error->error) : readStruct<int>(body);
                // A zero code is an acknowledgement and produces no event; either sign is reported
                // as a positive errno.
                if (code && *code != 0)
                    batch.events.emplace_back(RequestFailed{header->nlmsg_seq, *code < 0 ? -*code : *code});
                break;
            }
            case RTM_NEWLINK:
                if (auto link = readLink(body)) batch.events.emplace_back(LinkUpdate{std::move(*link)});
                break;
            case RTM_DELLINK:
                // A removal needs only the index; the rest of the parsed link is discarded.
                if (auto link = readLink(body)) batch.events.emplace_back(LinkRemoval{link->index});
                break;
            case RTM_NEWADDR:
                if (auto address = readAddress(body)) batch.events.emplace_back(AddressUpdate{*address});
                break;
            case RTM_DELADDR:
                if (auto address = readAddress(body)) batch.events.emplace_back(AddressRemoval{*address});
                break;
            default:
                break;
        }
    }
    return batch;
}

std::vector<std::uint8_t> dumpRequest(DumpKind kind, std::uint32_t sequence) {
    const std::size_t bodySize = kind == DumpKind::Links ? sizeof(ifinfomsg) : sizeof(ifaddrmsg);
    // The buffer is header plus body, zero-filled so that padding and unset fields are zero.
    std::vector<std::uint8_t> request(NLMSG_LENGTH(bodySize), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(request.size());
    header.nlmsg_type = kind == DumpKind::Links ? RTM_GETLINK : RTM_GETADDR;
    // NLM_F_DUMP asks for the whole table instead of a single entry.
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = sequence;
    std::memcpy(request.data(), &header, sizeof(header));
    if (kind == DumpKind::Links) {
        ifinfomsg body{};
        // AF_UNSPEC asks for links of every family.
        body.ifi_family = AF_UNSPEC;
        std::memcpy(request.data() + NLMSG_HDRLEN, &body, sizeof(body));
    } else {
        ifaddrmsg body{};
        // AF_UNSPEC here covers both IPv4 and IPv6 addresses in one dump.
        body.ifa_family = AF_UNSPEC;
        std::memcpy(request.data() + NLMSG_HDRLEN, &body, sizeof(body));
    }
    return request;
}

}  // namespace twn::shared::network
