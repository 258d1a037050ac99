/*
 * Checks the rtnetlink parser and the dump request builder against datagrams assembled by hand.
 * The helpers append raw kernel structs, wrap values as `rtattr` attributes and wrap bodies in an
 * `nlmsghdr`, padding each piece to the 4-byte netlink alignment. `parseRtnetlink` is expected to
 * turn a datagram into an ordered list of variant events and a flag for an interrupted dump.
 * Malformed pieces must be skipped or must end parsing, without any read beyond the buffer.
 */
#include "shared/network/Rtnetlink.hpp"

#include "LinkFlags.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

namespace twn::shared::network {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class T>
void append(Bytes& out, const T& value) {
    // Copies the object's bytes as they lie in memory, so numbers go out in host byte order, as
    // the kernel sends them.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), raw, raw + sizeof(T));
}

void pad(Bytes& out) {
    // NLMSG_ALIGN rounds up to a multiple of 4, so a 21-byte buffer grows to 24 with zero bytes.
    out.resize(NLMSG_ALIGN(out.size()), 0);
}

void attribute(Bytes& body, std::uint16_t type, const Bytes& value) {
    rtattr header{};
    // RTA_LENGTH counts the 4-byte header plus the value, without padding. For "veth0" with its
    // NUL (6 bytes), rta_len is 10, and pad() then brings the body on to the next multiple of 4.
    header.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size()));
    header.rta_type = type;
    append(body, header);
    body.insert(body.end(), value.begin(), value.end());
    pad(body);
}

Bytes message(std::uint16_t type, const Bytes& body, std::uint32_t sequence = 0, std::uint16_t flags = 0) {
    nlmsghdr header{};
    // nlmsg_len is the 16-byte header plus the unpadded body. The padding after it belongs to no
    // message.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    Bytes out;
    append(out, header);
    out.insert(out.end(), body.begin(), body.end());
    pad(out);
    return out;
}

// The name goes in with its terminating NUL, as the kernel sends it. The family defaults to
// AF_UNSPEC; AF_BRIDGE is used to build a bridge-port message.
Bytes linkBody(int index, std::uint32_t flags, const std::string& name, unsigned char family = AF_UNSPEC) {
    ifinfomsg info{};
    info.ifi_family = family;
    info.ifi_type = ARPHRD_ETHER;
    info.ifi_index = index;
    info.ifi_flags = flags;
    Bytes body;
    append(body, info);
    pad(body);
    Bytes text(name.begin(), name.end());
    text.push_back(0);
    attribute(body, IFLA_IFNAME, text);
    return body;
}

// Holds only the ifaddrmsg, whose flags field has 8 bits. Callers append the IFA_ADDRESS,
// IFA_LOCAL or IFA_FLAGS attributes they need.
Bytes addressBody(unsigned char family, std::uint32_t index, std::uint8_t prefix, std::uint8_t flags) {
    ifaddrmsg info{};
    info.ifa_family = family;
    info.ifa_prefixlen = prefix;
    info.ifa_flags = flags;
    info.ifa_index = index;
    Bytes body;
    append(body, info);
    pad(body);
    return body;
}

// Each part is already padded, so plain concatenation yields a valid datagram of several messages.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Parses from a buffer of exactly the datagram's size, so any read past it is caught by the sanitizer.
RtnetlinkBatch parse(const Bytes& datagram) {
    const Bytes exact(datagram);
    return parseRtnetlink(exact);
}

TEST(RtnetlinkTest, ReadsLinkAndAddressMessages) {
    Bytes p2p = addressBody(AF_INET, 3, 32, IFA_F_PERMANENT);
    attribute(p2p, IFA_ADDRESS, {198, 51, 100, 9});  // the far end of a point-to-point link
    attribute(p2p, IFA_LOCAL, {192, 0, 2, 7});
    Bytes v6 = addressBody(AF_INET6, 3, 64, 0);
    attribute(v6, IFA_ADDRESS, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // Carried in the 32-bit IFA_FLAGS attribute. The checks expect this value to be reported in
    // place of the 8-bit ifa_flags, which is 0 here.
    std::uint32_t extended = IFA_F_TENTATIVE | IFA_F_MANAGETEMPADDR;  // beyond the 8 bits of ifa_flags
    Bytes flags(4);
    std::memcpy(flags.data(), &extended, 4);
    attribute(v6, IFA_FLAGS, flags);

    const RtnetlinkBatch batch =
        parse(join({message(RTM_NEWLINK, linkBody(3, UP | LOWER_UP, "veth0")), message(RTM_NEWADDR, p2p),
                    message(RTM_DELADDR, v6), message(RTM_DELLINK, linkBody(3, 0, "veth0"))}));
    // One event per message, in the order of the datagram.
    ASSERT_EQ(batch.events.size(), 4u);
    const auto& link = std::get<LinkUpdate>(batch.events[0]).link;
    EXPECT_EQ(link.index, 3);
    EXPECT_EQ(link.name, "veth0");
    EXPECT_EQ(link.type, ARPHRD_ETHER);
    EXPECT_EQ(link.flags, static_cast<std::uint32_t>(UP | LOWER_UP));
    const auto& local = std::get<AddressUpdate>(batch.events[1]).address;
    EXPECT_EQ(local.family, AF_INET);
    EXPECT_EQ(local.prefixLength, 32);
    EXPECT_EQ(local.bytes[0], 192);
    EXPECT_EQ(local.bytes[3], 7);
    const auto& removed = std::get<AddressRemoval>(batch.events[2]).address;
    EXPECT_EQ(removed.linkIndex, 3);
    EXPECT_EQ(removed.flags, extended);
    EXPECT_EQ(removed.bytes[0], 0xfe);
    EXPECT_EQ(std::get<LinkRemoval>(batch.events[3]).index, 3);
    EXPECT_FALSE(batch.dumpInterrupted);
}

TEST(RtnetlinkTest, ReadsDumpEndsRefusalsAndInterruptions) {
    // The payload of an NLMSG_DONE message is a bare int error code: 0 ends a dump normally, and a
    // negative code reports a failure.
    int zero = 0;
    int busy = -EBUSY;
    Bytes ok;
    append(ok, zero);
    Bytes refused;
    nlmsgerr error{};
    error.error = -EBUSY;
    append(refused, error);
    Bytes failedDone;
    append(failedDone, busy);
    // First a dump end flagged as interrupted, then an error message for request 5, then a dump
    // end carrying -EBUSY. Both failures are expected as RequestFailed with their sequence, and
    // the error code negated to a positive EBUSY.
    const RtnetlinkBatch batch = parse(join({message(NLMSG_DONE, ok, 4, NLM_F_MULTI | NLM_F_DUMP_INTR),
                                             message(NLMSG_ERROR, refused, 5), message(NLMSG_DONE, failedDone, 6)}));
    ASSERT_EQ(batch.events.size(), 3u);
    EXPECT_EQ(std::get<DumpEnd>(batch.events[0]).sequence, 4u);
    EXPECT_EQ(std::get<RequestFailed>(batch.events[1]).sequence, 5u);
    EXPECT_EQ(std::get<RequestFailed>(batch.events[1]).error, EBUSY);
    EXPECT_EQ(std::get<RequestFailed>(batch.events[2]).sequence, 6u);
    EXPECT_TRUE(batch.dumpInterrupted);

    // An error message with code 0 is an acknowledgement and yields no event.
    nlmsgerr ack{};
    Bytes ackBody;
    append(ackBody, ack);
    EXPECT_TRUE(parse(message(NLMSG_ERROR, ackBody, 7)).events.empty());
}

TEST(RtnetlinkTest, SkipsWhatItCannotReadWithoutReadingPastIt) {
    const Bytes good = message(RTM_NEWLINK, linkBody(5, IFF_UP, "eth0"));
    Bytes badAttribute = linkBody(6, IFF_UP, "eth1");
    // Offset 16 is the first byte of the name attribute's rta_len. Setting it to 0xff makes the
    // attribute claim more bytes than the body holds.
    badAttribute[NLMSG_ALIGN(sizeof(ifinfomsg))] = 0xff;  // the name attribute claims more than is there
    Bytes shortAddress = addressBody(AF_INET6, 5, 64, 0);
    attribute(shortAddress, IFA_ADDRESS, {0x20, 0x01});
    // A 33-bit prefix does not fit a 32-bit IPv4 address.
    Bytes widePrefix = addressBody(AF_INET, 5, 33, 0);
    attribute(widePrefix, IFA_LOCAL, {192, 0, 2, 1});
    Bytes otherFamily = addressBody(AF_PACKET, 5, 0, 0);
    attribute(otherFamily, IFA_ADDRESS, {1, 2, 3, 4});
    Bytes noAddress = addressBody(AF_INET, 5, 24, 0);
    Bytes truncatedAttribute = linkBody(8, IFF_UP, "eth3");
    // Cutting 4 bytes leaves the name attribute ("eth3" and its NUL, rta_len 9) only 8 bytes,
    // shorter than its stated length.
    truncatedAttribute.resize(truncatedAttribute.size() - 4);

    struct Case {
        const char* name;
        Bytes datagram;
        std::size_t events;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 10), 0},
        {"length beyond the datagram", Bytes(good.begin(), good.end() - 4), 0},
        {"length below a header stops the datagram",
         join({[] {
                   // A header whose nlmsg_len is 8, below the 16 a header needs. A count of 0 for
                   // this case means parsing stops there and the good message behind it is never
                   // read.
                   Bytes b(16, 0);
                   b[0] = 8;
                   return b;
               }(),
               good}),
         0},
        {"body shorter than its struct, then a good one", join({message(RTM_NEWLINK, Bytes(4, 0)), good}), 1},
        {"unknown type, then a good one", join({message(RTM_NEWROUTE, Bytes(12, 1)), good}), 1},
        {"a bridge port leaving its bridge is no link removal", message(RTM_DELLINK, linkBody(5, 0, "eth0", AF_BRIDGE)),
         0},
        {"address of the wrong size", message(RTM_NEWADDR, shortAddress), 0},
        {"prefix longer than the address", message(RTM_NEWADDR, widePrefix), 0},
        {"address of another family", message(RTM_NEWADDR, otherFamily), 0},
        {"address message without an address", message(RTM_NEWADDR, noAddress), 0},
        {"link index zero", message(RTM_NEWLINK, linkBody(0, IFF_UP, "x")), 0},
        {"error message shorter than its code", message(NLMSG_ERROR, Bytes(2, 0xff)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each datagram is parsed alone, so its count shows exactly what was kept from it.
        EXPECT_EQ(parse(c.datagram).events.size(), c.events);
    }

    // A broken attribute ends the attributes, not the message.
    const RtnetlinkBatch kept =
        parse(join({message(RTM_NEWLINK, badAttribute), message(RTM_NEWLINK, truncatedAttribute)}));
    ASSERT_EQ(kept.events.size(), 2u);
    EXPECT_EQ(std::get<LinkUpdate>(kept.events[0]).link.index, 6);
    EXPECT_EQ(std::get<LinkUpdate>(kept.events[0]).link.name, "");
    EXPECT_EQ(std::get<LinkUpdate>(kept.events[1]).link.index, 8);
}

TEST(RtnetlinkTest, DumpRequestsAskForEveryLinkAndEveryAddress) {
    for (const auto& [kind, type] :
         {std::pair{DumpKind::Links, RTM_GETLINK}, std::pair{DumpKind::Addresses, RTM_GETADDR}}) {
        // The sequence number is expected back unchanged in the header, where a later DumpEnd or
        // RequestFailed event can be matched against it.
        const Bytes request = dumpRequest(kind, 42);
        nlmsghdr header{};
        ASSERT_GE(request.size(), sizeof(header));
        std::memcpy(&header, request.data(), sizeof(header));
        EXPECT_EQ(header.nlmsg_len, request.size());
        EXPECT_EQ(header.nlmsg_type, type);
        EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
        EXPECT_EQ(header.nlmsg_seq, 42u);
        // The first body byte is the family field of the request struct: AF_UNSPEC asks for links
        // and addresses of every family.
        EXPECT_EQ(request[NLMSG_HDRLEN], AF_UNSPEC);
    }
}

}  // namespace
}  // namespace twn::shared::network
