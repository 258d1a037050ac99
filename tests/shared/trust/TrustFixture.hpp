#pragma once
// Devices with real keys, so that stored rows pass the key-to-id check.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "support/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twn::shared::trust::testing {

struct Keyed {
    core::protocol::DeviceId id;
    std::vector<std::uint8_t> publicKey;
    std::string keyHex;
};

class TrustFixture : public ::testing::Test, public test::StoreFixtureBase {
protected:
    Keyed device(std::uint8_t seed) const {
        std::vector<std::uint8_t> privateKey(32, seed);
        const auto key = crypto.x25519PublicKey(privateKey);
        std::vector<std::uint8_t> publicKey(key.begin(), key.end());
        auto id = core::protocol::DeviceId::fromDigest(core::crypto::sha256(crypto, publicKey));
        return {id, publicKey, core::protocol::toLowercaseHex(publicKey)};
    }
    /// One stored row; `extra` is spliced in before the closing brace.
    static std::string row(const Keyed& d, const std::string& extra = "", const std::string& name = "Phone") {
        return R"({"id":")" + d.id.hex() + R"(","publicKey":")" + d.keyHex + R"(","givenName":")" + name +
               R"(","firstSeen":1,"lastSeen":2)" + extra + "}";
    }

    core::crypto::OpenSslCryptoProvider crypto;
};

}  // namespace twn::shared::trust::testing
