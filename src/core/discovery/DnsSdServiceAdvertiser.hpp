#pragma once
// The advertiser over a DNS-SD backend: one registration per call, ended by the first error the
// backend reports for it or by the caller's cancel, and withdrawn in both cases.

#include <cstddef>

#include "core/discovery/DnsSdBackend.hpp"
#include "core/discovery/ServiceAdvertiser.hpp"

namespace twn::core::discovery {

class DnsSdServiceAdvertiser final : public ServiceAdvertiser {
public:
    /// DNS-SD passes a TXT record's length in 16 bits.
    static constexpr std::size_t MAX_TXT_RECORD_SIZE = 65535;

    /// The backend must outlive every call.
    explicit DnsSdServiceAdvertiser(DnsSdBackend& backend) : backend_(backend) {}

    /// Throws std::invalid_argument before registering anything when the TXT entries do not encode
    /// (see TxtRecord::encode) or take more than MAX_TXT_RECORD_SIZE bytes ("TXT record is too long"),
    /// and when the port does not fit 16 bits ("port out of range").
    [[nodiscard]] asio::awaitable<void> advertise(Advertisement advertisement) override;

private:
    DnsSdBackend& backend_;
};

}  // namespace twn::core::discovery
