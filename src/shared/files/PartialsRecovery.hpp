#pragma once
// What an interrupted transfer left in the partials folder, read back for the next connection:
// the items placed, a placement that took effect before the process stopped (finished here), and
// the partial files it may resume, each with the hash of the bytes held.

#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/files/PartialsFolder.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace twn::shared::files {

class PartialsRecovery {
public:
    /// Read size when hashing a held prefix.
    static constexpr std::size_t HASH_CHUNK = 65536;

    /// Told the path of an item whose placement is found to have taken effect.
    using OnPlaced = std::function<void(const std::string& target)>;

    /// `folder` and `crypto` must outlive the recovery.
    PartialsRecovery(const PartialsFolder& folder, const core::crypto::CryptoProvider& crypto);

    /// What transfer `key` of `offer` holds. Touches the disk, so it runs on a file thread.
    [[nodiscard]] std::vector<core::protocol::message::HeldItem> held(const std::string& key,
                                                                      const core::protocol::message::Offer& offer,
                                                                      const OnPlaced& onPlaced) const;

private:
    [[nodiscard]] std::string prefixHash(const std::string& path) const;

    const PartialsFolder& folder_;
    const core::crypto::CryptoProvider& crypto_;
};

}  // namespace twn::shared::files
