#pragma once
// What the kernel has told us about links and addresses, and the pure rules that turn it into the
// two paths the LAN path monitor watches: Wi-Fi and wired Ethernet. Kept apart from the socket so the
// rules can be checked without a kernel.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::network {

/// The kinds of interface that reach a local network, in the order they are watched.
enum class InterfaceType { WiFi, Wired };
inline constexpr std::array<InterfaceType, 2> WATCHED_TYPES{InterfaceType::WiFi, InterfaceType::Wired};

/// One link as the kernel describes it.
struct LinkFacts {
    int index = 0;
    std::string name;
    std::uint16_t type = 0;   // ARPHRD_*
    std::uint32_t flags = 0;  // IFF_*
    /// The link has a "wireless" or "phy80211" entry in sysfs.
    bool wireless = false;

    friend bool operator==(const LinkFacts&, const LinkFacts&) = default;
};

/// One address of a link. The kernel identifies it by link, family, prefix length and address bytes.
struct AddressFacts {
    int linkIndex = 0;
    std::uint8_t family = 0;  // AF_INET or AF_INET6
    std::uint8_t prefixLength = 0;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
    std::uint32_t flags = 0;               // IFA_F_*

    [[nodiscard]] bool sameAddress(const AddressFacts& other) const {
        return linkIndex == other.linkIndex && family == other.family && prefixLength == other.prefixLength &&
               bytes == other.bytes;
    }
    friend bool operator==(const AddressFacts&, const AddressFacts&) = default;
};

/// The watched type of a link; none for loopback and for every link that is not Ethernet-type.
[[nodiscard]] std::optional<InterfaceType> classify(const LinkFacts& link);
/// Up and with carrier.
[[nodiscard]] bool isLinkReady(const LinkFacts& link);
/// An IPv4 address, or an IPv6 address that has passed duplicate address detection.
[[nodiscard]] bool isUsableAddress(const AddressFacts& address);

/// What one watched type reports: its usable links with their usable addresses, in index order.
/// Only a change of this is news; lifetimes, repeated link messages and the like are not part of it.
struct PathSummary {
    struct Address {
        std::uint8_t family = 0;
        std::uint8_t prefixLength = 0;
        std::array<std::uint8_t, 16> bytes{};
        friend auto operator<=>(const Address&, const Address&) = default;
    };
    struct Link {
        int index = 0;
        std::vector<Address> addresses;  // sorted
        friend bool operator==(const Link&, const Link&) = default;
    };
    std::vector<Link> links;

    /// A usable path: at least one link of the type is up, has carrier and a usable address.
    [[nodiscard]] bool usable() const { return !links.empty(); }
    friend bool operator==(const PathSummary&, const PathSummary&) = default;
};

/// The summary of `type` over the given links and addresses.
[[nodiscard]] PathSummary summarize(InterfaceType type, const std::vector<LinkFacts>& links,
                                    const std::vector<AddressFacts>& addresses);

/// Whether sysfs under `classNetRoot` (normally "/sys/class/net") marks link `name` as wireless.
/// A name that could leave that folder is never looked up.
[[nodiscard]] bool hasWirelessEntry(std::string_view classNetRoot, std::string_view name);

/// The links and addresses known so far, updated message by message.
class NetworkFacts {
public:
    void setLink(LinkFacts link);
    /// Forgets the link and its addresses.
    void removeLink(int index);
    /// Adds the address or replaces the one it is the same address as.
    void setAddress(const AddressFacts& address);
    void removeAddress(const AddressFacts& address);
    void clear();

    [[nodiscard]] PathSummary summary(InterfaceType type) const;

private:
    std::vector<LinkFacts> links_;
    std::vector<AddressFacts> addresses_;
};

}  // namespace twn::shared::network
