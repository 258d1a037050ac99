#pragma once
// Two peers of an end-to-end test: their keys and ids, a folder for everything they write, a free
// loopback port for the receiver, and the files the tests send.

#include "PeerProcess.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace twn::test::e2e {

/// The unit the tests size their files in.
inline constexpr std::int64_t MiB = 1 << 20;

/// A port nothing listens on at this moment.
[[nodiscard]] int freeLoopbackPort();
/// Writes `size` bytes of a fixed pseudo-random sequence (`seed`) to `path`.
void writeRandomFile(const std::string& path, std::int64_t size, std::uint64_t seed);
/// Lowercase hex SHA-256 of the file's bytes.
[[nodiscard]] std::string sha256Of(const std::string& path);
/// The names of the entries of `folder` (none when it does not exist), sorted.
[[nodiscard]] std::vector<std::string> entriesOf(const std::string& folder);

class PeerFixture : public testing::Test {
protected:
    void SetUp() override;

    /// Starts the receiver on `port` (through `launcher`, if given) and waits until it listens; it
    /// trusts the sender by its key.
    [[nodiscard]] std::unique_ptr<PeerProcess> startReceiver(std::vector<std::string> extra = {},
                                                             std::vector<std::string> launcher = {});
    /// Starts a send of `what` (files or --text/--notification) to the receiver.
    [[nodiscard]] std::unique_ptr<PeerProcess> startSend(std::vector<std::string> what);

    TempFolder folder;
    std::string into = folder / "into";
    std::string receiverData = folder / "receiver";
    std::string senderData = folder / "sender";
    std::string source = folder / "source";
    std::string receiverKey = folder / "receiver.key";
    std::string senderKey = folder / "sender.key";
    std::string receiverId;
    std::string senderId;
    std::string senderPublicKey;
    int port = 0;
};

}  // namespace twn::test::e2e
