/*
 * Turns the link and address records gathered from the kernel into one summary per watched
 * interface type. `classify`, `isLinkReady` and `isUsableAddress` decide which links and addresses
 * count, and `summarize` collects them into a sorted, duplicate-free summary so two summaries
 * compare equal when they hold the same facts. `NetworkFacts` keeps the records in two vectors,
 * keyed by link index and by `sameAddress`. Its `summary` recomputes from those vectors on each
 * call.
 */
#include "shared/network/NetworkFacts.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <net/if.h>
#include <sys/socket.h>

namespace twn::shared::network {

std::optional<InterfaceType> classify(const LinkFacts& link) {
    // Every non-Ethernet type and any loopback get no type. An Ethernet-type link is Wi-Fi only if
    // its `wireless` field was set beforehand, and wired otherwise.
    if (link.type != ARPHRD_ETHER || (link.flags & IFF_LOOPBACK) != 0) return std::nullopt;
    return link.wireless ? InterfaceType::WiFi : InterfaceType::Wired;
}

bool isLinkReady(const LinkFacts& link) {
    return (link.flags & IFF_UP) != 0 && (link.flags & IFF_LOWER_UP) != 0;
}

bool isUsableAddress(const AddressFacts& address) {
    // Any IPv4 address counts at once. Any family other than IPv4 or IPv6 never counts.
    if (address.family == AF_INET) return true;
    if (address.family != AF_INET6) return false;
    // A duplicate stays tentative for good; say so twice rather than trust one flag.
    return (address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0;
}

PathSummary summarize(InterfaceType type, const std::vector<LinkFacts>& links,
                      const std::vector<AddressFacts>& addresses) {
    PathSummary summary;
    for (const LinkFacts& link : links) {
        // An unclassified link yields nullopt, which never equals `type`, so it is skipped here.
        if (classify(link) != type || !isLinkReady(link)) continue;
        PathSummary::Link usable{link.index, {}};
        for (const AddressFacts& address : addresses) {
            if (address.linkIndex != link.index || !isUsableAddress(address)) continue;
            usable.addresses.push_back(PathSummary::Address{address.family, address.prefixLength, address.bytes});
        }
        // A ready link with no usable address is left out, so `usable()` on the result means at
        // least one link with an address.
        if (usable.addresses.empty()) continue;
        // Sorting and removing duplicates makes the comparison independent of the order in which
        // addresses were learned.
        std::sort(usable.addresses.begin(), usable.addresses.end());
        usable.addresses.erase(std::unique(usable.addresses.begin(), usable.addresses.end()), usable.addresses.end());
        summary.links.push_back(std::move(usable));
    }
    // Links are ordered by index, so the order of `setLink` calls cannot make equal summaries
    // differ.
    std::sort(summary.links.begin(), summary.links.end(),
              [](const PathSummary::Link& a, const PathSummary::Link& b) { return a.index < b.index; });
    return summary;
}

bool hasWirelessEntry(std::string_view classNetRoot, std::string_view name) {
    // Empty, "." and ".." names, and any name containing '/' or a NUL, could point outside
    // `classNetRoot`, so they are answered false without touching the filesystem.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return false;
    const std::filesystem::path link = std::filesystem::path(classNetRoot) / std::filesystem::path(name);
    for (const char* entry : {"wireless", "phy80211"}) {
        std::error_code error;
        // `symlink_status` does not follow the entry, and the error_code overload does not throw;
        // a failed lookup gives a status that `exists` reports as absent.
        if (std::filesystem::exists(std::filesystem::symlink_status(link / entry, error))) return true;
    }
    return false;
}

void NetworkFacts::setLink(LinkFacts link) {
    // Matching is by index alone, so a newer message replaces the whole record, flags and name
    // included.
    auto known = std::find_if(links_.begin(), links_.end(), [&](const LinkFacts& l) { return l.index == link.index; });
    if (known != links_.end()) {
        *known = std::move(link);
    } else {
        links_.push_back(std::move(link));
    }
}

void NetworkFacts::removeLink(int index) {
    std::erase_if(links_, [&](const LinkFacts& l) { return l.index == index; });
    // Addresses of a removed link are dropped with it, since nothing else would remove them.
    std::erase_if(addresses_, [&](const AddressFacts& a) { return a.linkIndex == index; });
}

void NetworkFacts::setAddress(const AddressFacts& address) {
    // `sameAddress` ignores flags, so a flag change, such as leaving the tentative state, replaces
    // the record instead of adding a second one.
    auto known = std::find_if(addresses_.begin(), addresses_.end(),
                              [&](const AddressFacts& a) { return a.sameAddress(address); });
    if (known != addresses_.end()) {
        *known = address;
    } else {
        addresses_.push_back(address);
    }
}

void NetworkFacts::removeAddress(const AddressFacts& address) {
    std::erase_if(addresses_, [&](const AddressFacts& a) { return a.sameAddress(address); });
}

void NetworkFacts::clear() {
    links_.clear();
    addresses_.clear();
}

PathSummary NetworkFacts::summary(InterfaceType type) const {
    return summarize(type, links_, addresses_);
}

}  // namespace twn::shared::network
