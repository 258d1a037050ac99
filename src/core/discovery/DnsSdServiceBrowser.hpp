#pragma once
// The browser over a DNS-SD backend: one sighting per (name, domain, interface, protocol), each with
// its resolve and address lookup, merged per instance name into the events a browse reports.

#include <cstdint>
#include <string>

#include "core/discovery/DnsSdBackend.hpp"
#include "core/discovery/ServiceBrowser.hpp"

namespace twn::core::discovery {

class DnsSdServiceBrowser final : public ServiceBrowser {
public:
    /// Events the collector has not taken yet; a new event for a waiting name replaces it in place.
    static constexpr std::size_t EVENT_BUFFER_SIZE = 64;
    /// The code of the DiscoveryException that ends a browse whose collector fell so far behind
    /// that the buffer holds EVENT_BUFFER_SIZE other names: DNS-SD's "no memory".
    static constexpr int BUFFER_OVERFLOW_CODE = -65539;

    /// The backend must outlive every browse.
    explicit DnsSdServiceBrowser(DnsSdBackend& backend) : backend_(backend) {}

    [[nodiscard]] asio::awaitable<void> browse(std::string serviceType, Collector collect) override;

private:
    DnsSdBackend& backend_;
};

}  // namespace twn::core::discovery
