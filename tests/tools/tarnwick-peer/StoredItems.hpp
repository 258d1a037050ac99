#pragma once
// The files a receiving peer placed, by transfer, until the transfer's end is reported with them.

#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/files/StoredFile.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace twn::test::peer {

class StoredItems {
public:
    /// Any thread (the storage calls it on its file threads).
    void add(const shared::files::StoredFile& file);
    /// The paths placed for this transfer, in the order placed; forgets them.
    [[nodiscard]] std::vector<std::string> take(const core::protocol::DeviceId& sender,
                                                const core::protocol::message::TransferId& transferId);

    /// [{"path", "size", "sha256"}] of each file as it is now on disk; blocking.
    [[nodiscard]] static nlohmann::json describe(const std::vector<std::string>& paths,
                                                 const core::crypto::CryptoProvider& crypto);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> placed_;
};

}  // namespace twn::test::peer
