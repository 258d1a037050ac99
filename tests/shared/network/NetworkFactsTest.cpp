/*
 * Checks the decisions made from link and address facts without a kernel: `summarize` judges one
 * link with its addresses for the WiFi and the wired path, `NetworkFacts` gathers link and address
 * updates one by one and reports a `PathSummary` per interface type, and `hasWirelessEntry` looks
 * a link name up in a folder. The small builders below turn an index and a few numbers into
 * `LinkFacts` and `AddressFacts`. In the second test, "news" means the summary compares unequal,
 * so the equality of `PathSummary` is what these tests pin down.
 */
#include "shared/network/NetworkFacts.hpp"

#include "LinkFlags.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace twn::shared::network {
namespace {

// The flags come from two C enums; as plain numbers they combine without warnings.
constexpr std::uint32_t LOOPBACK = IFF_LOOPBACK;
// Every case expected to be usable starts from READY. The carrier and down cases leave out
// LOWER_UP or UP instead.
constexpr std::uint32_t READY = UP | LOWER_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;

// The name follows the index, for example index 2 gives "if2". Only the wireless cases pass true
// for the last argument.
LinkFacts link(int index, std::uint16_t type, std::uint32_t flags, bool wireless = false) {
    return LinkFacts{index, "if" + std::to_string(index), type, flags, wireless};
}

// Gives 192.0.2.<last>/24 on the given link; the flags keep the struct's own default.
AddressFacts ipv4(int linkIndex, std::uint8_t last) {
    AddressFacts a;
    a.linkIndex = linkIndex;
    a.family = AF_INET;
    a.prefixLength = 24;
    a.bytes = {192, 0, 2, last};
    return a;
}

// The first bytes are fe80 for a link-local address or 2001:0db8 otherwise. The rest stays zero
// except the last byte, so ipv6(2, 1) is 2001:db8::1/64 on link 2. The flags carry IFA_F_ values
// such as tentative.
AddressFacts ipv6(int linkIndex, std::uint8_t last, std::uint32_t flags = 0, bool linkLocal = false) {
    AddressFacts a;
    a.linkIndex = linkIndex;
    a.family = AF_INET6;
    a.prefixLength = 64;
    a.bytes =
        linkLocal ? std::array<std::uint8_t, 16>{0xfe, 0x80} : std::array<std::uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8};
    a.bytes[15] = last;
    a.flags = flags;
    return a;
}

// Each case holds one link and its addresses and gives the expected answer for both paths. A
// wireless link counts only for WiFi and an Ethernet-type link only for Wired, so no case is
// usable on both.
TEST(NetworkFactsTest, ClassifiesLinksAndDecidesWhichPathIsUsable) {
    struct Case {
        const char* name;
        LinkFacts link;
        std::vector<AddressFacts> addresses;
        bool wifiUsable;
        bool wiredUsable;
    };
    const Case cases[] = {
        {"wireless with IPv4", link(2, ARPHRD_ETHER, READY, true), {ipv4(2, 1)}, true, false},
        {"ethernet with IPv4", link(2, ARPHRD_ETHER, READY), {ipv4(2, 1)}, false, true},
        {"veth or bridge (Ethernet-type) with IPv6", link(2, ARPHRD_ETHER, READY), {ipv6(2, 1)}, false, true},
        {"link-local IPv6 alone is enough", link(2, ARPHRD_ETHER, READY), {ipv6(2, 1, 0, true)}, false, true},
        {"loopback never counts", link(1, ARPHRD_LOOPBACK, READY | LOOPBACK), {ipv4(1, 1)}, false, false},
        {"an Ethernet-type link marked loopback never counts",
         link(2, ARPHRD_ETHER, READY | LOOPBACK),
         {ipv4(2, 1)},
         false,
         false},
        {"tunnel without link layer", link(2, ARPHRD_NONE, READY), {ipv4(2, 1)}, false, false},
        {"no carrier", link(2, ARPHRD_ETHER, UP | IFF_BROADCAST), {ipv4(2, 1)}, false, false},
        {"administratively down", link(2, ARPHRD_ETHER, LOWER_UP), {ipv4(2, 1)}, false, false},
        {"wireless without carrier", link(2, ARPHRD_ETHER, UP, true), {ipv4(2, 1)}, false, false},
        {"no address", link(2, ARPHRD_ETHER, READY), {}, false, false},
        {"tentative IPv6 only",
         link(2, ARPHRD_ETHER, READY),
         {ipv6(2, 1, IFA_F_TENTATIVE), ipv6(2, 2, IFA_F_TENTATIVE, true)},
         false,
         false},
        {"duplicate IPv6 only",
         link(2, ARPHRD_ETHER, READY),
         {ipv6(2, 1, IFA_F_TENTATIVE | IFA_F_DADFAILED)},
         false,
         false},
        {"IPv4 beside a tentative IPv6",
         link(2, ARPHRD_ETHER, READY),
         {ipv6(2, 1, IFA_F_TENTATIVE), ipv4(2, 1)},
         false,
         true},
        {"an address of another link", link(2, ARPHRD_ETHER, READY), {ipv4(3, 1)}, false, false},
    };
    // SCOPED_TRACE names the failing case in the output, since every case runs the same two
    // checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LinkFacts> links{c.link};
        EXPECT_EQ(summarize(InterfaceType::WiFi, links, c.addresses).usable(), c.wifiUsable);
        EXPECT_EQ(summarize(InterfaceType::Wired, links, c.addresses).usable(), c.wiredUsable);
    }
}

TEST(NetworkFactsTest, OnlyChangesOfTheUsablePathAreNews) {
    NetworkFacts facts;
    facts.setLink(link(2, ARPHRD_ETHER, READY));
    facts.setAddress(ipv4(2, 1));
    facts.setAddress(ipv6(2, 1, IFA_F_TENTATIVE));
    // Usable through the IPv4 address alone: the tentative IPv6 address beside it does not count
    // yet.
    const PathSummary before = facts.summary(InterfaceType::Wired);
    ASSERT_TRUE(before.usable());

    // Noise: the same link again under a new name with other flags that do not matter, an address
    // message repeated with other lifetime flags, and links of other kinds coming and going.
    LinkFacts renamed = link(2, ARPHRD_ETHER, READY | IFF_PROMISC);
    renamed.name = "renamed";
    facts.setLink(renamed);
    AddressFacts refreshed = ipv4(2, 1);
    refreshed.flags = IFA_F_PERMANENT | IFA_F_NOPREFIXROUTE;
    facts.setAddress(refreshed);
    // A link of another kind, with an address, comes and goes. Afterwards the summary must equal
    // `before` again.
    facts.setLink(link(7, ARPHRD_NONE, READY));
    facts.setAddress(ipv4(7, 9));
    facts.removeLink(7);
    EXPECT_EQ(facts.summary(InterfaceType::Wired), before);

    // News: the IPv6 address passes duplicate detection; a further address; one removed.
    facts.setAddress(ipv6(2, 1));
    const PathSummary withIpv6 = facts.summary(InterfaceType::Wired);
    EXPECT_NE(withIpv6, before);
    facts.setAddress(ipv4(2, 2));
    EXPECT_NE(facts.summary(InterfaceType::Wired), withIpv6);
    // The removal is matched by the address itself, so the summary returns to exactly what it was
    // with the IPv6 address.
    facts.removeAddress(ipv4(2, 2));
    EXPECT_EQ(facts.summary(InterfaceType::Wired), withIpv6);

    // A link that goes away takes its addresses with it: they do not return with a new link of that index.
    facts.removeLink(2);
    EXPECT_FALSE(facts.summary(InterfaceType::Wired).usable());
    facts.setLink(link(2, ARPHRD_ETHER, READY));
    EXPECT_FALSE(facts.summary(InterfaceType::Wired).usable());
}

TEST(NetworkFactsTest, WirelessEntriesAreLookedUpOnlyInsideTheFolder) {
    // The process id in the folder name keeps concurrent test runs apart. remove_all clears
    // whatever an interrupted earlier run left behind.
    const auto root = std::filesystem::temp_directory_path() / ("twn-classnet-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "wlan0" / "wireless");
    std::filesystem::create_directories(root / "wlp2s0");
    // The symlink points at nothing, yet wlp2s0 is expected to count. So the presence of the entry
    // matters, not whether its target exists.
    std::filesystem::create_symlink(root / "missing-phy", root / "wlp2s0" / "phy80211");  // sysfs links to the phy
    std::filesystem::create_directories(root / "eth0");
    // sub/wireless is reachable only by a name that leaves the folder or carries a slash.
    std::filesystem::create_directories(root / "sub" / "wireless");

    EXPECT_TRUE(hasWirelessEntry(root.string(), "wlan0"));
    EXPECT_TRUE(hasWirelessEntry(root.string(), "wlp2s0"));
    EXPECT_FALSE(hasWirelessEntry(root.string(), "eth0"));
    EXPECT_FALSE(hasWirelessEntry(root.string(), "absent"));
    // Each of these would reach a real "wireless" entry if it were looked up.
    const std::string inside = (root / "wlan0").string();
    // An empty name or "." would resolve to wlan0 itself, which has a wireless entry. "../sub"
    // climbs out of the folder, and "sub/" holds a slash. The last name has a NUL at byte 5, so as
    // a C string it would read as "wlan0".
    const std::pair<std::string, std::string_view> unsafe[] = {
        {inside, ""},
        {inside, "."},
        {inside, "../sub"},
        {root.string(), "sub/"},
        {root.string(), std::string_view("wlan0\0x", 7)},
    };
    for (const auto& [base, name] : unsafe) {
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(hasWirelessEntry(base, name));
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace twn::shared::network
