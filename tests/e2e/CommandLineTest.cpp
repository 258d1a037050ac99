// The peer program's own surface: its identity file and its refusal of command lines it cannot run.

#include "PeerProcess.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace twn::test::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the id command on `keyFile` and returns its "id" event, expecting exit status 0. When no
// such event arrives it returns an empty object, so later `contains` checks fail the test instead
// of dereferencing an empty optional.
nlohmann::json checkedIdOf(const std::string& keyFile) {
    PeerProcess peer({"id", "--key-file", keyFile});
    auto id = peer.waitFor("id");
    EXPECT_EQ(peer.wait(), 0) << peer.errors();
    return id.value_or(nlohmann::json::object());
}

// Masking with `perms::all` drops the special bits, so the check holds only when the key file is
// readable and writable by its owner and nobody else. The key file sits in a subfolder that does
// not exist yet, so the first run must create it too.
TEST(PeerIdTest, MakesAPrivateKeyFileOnceAndKeepsItsIdentity) {
    TempFolder folder;
    const std::string keyFile = folder / "keys/peer.key";

    const nlohmann::json first = checkedIdOf(keyFile);
    ASSERT_TRUE(first.contains("deviceId")) << first;
    EXPECT_TRUE(first.value("created", false));
    EXPECT_EQ(fs::file_size(keyFile), 32U);
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The id is the device's: the first half of the SHA-256 of the public key it prints.
    const std::string publicKeyHex = first.value("publicKey", "");
    // 64 hex digits are 32 bytes of public key.
    ASSERT_EQ(publicKeyHex.size(), 64U);
    std::vector<std::uint8_t> publicKey;
    // Each pass turns two hex digits into one byte, e.g. "3f" gives 63.
    for (std::size_t i = 0; i < publicKeyHex.size(); i += 2) {
        publicKey.push_back(static_cast<std::uint8_t>(std::stoi(publicKeyHex.substr(i, 2), nullptr, 16)));
    }
    const core::crypto::OpenSslCryptoProvider crypto;
    // Recomputes the id from the printed key and compares it with the printed id, so the two
    // values in the event must agree.
    EXPECT_EQ(core::protocol::DeviceId::fromDigest(core::crypto::sha256(crypto, publicKey)).hex(),
              first.value("deviceId", ""));

    // The second run finds the file already there: the same id comes back and "created" is false.
    const nlohmann::json again = checkedIdOf(keyFile);
    EXPECT_EQ(again.value("deviceId", ""), first.value("deviceId", ""));
    EXPECT_FALSE(again.value("created", true));
}

// The file holds the 9 bytes of "not a key"; the size check after the run shows the command left
// it as it was instead of writing a new key over it.
TEST(PeerIdTest, AFileThatHoldsNoKeyIsAFailureAndStaysAsItWas) {
    TempFolder folder;
    const std::string keyFile = folder / "peer.key";
    std::ofstream(keyFile) << "not a key";

    PeerProcess peer({"id", "--key-file", keyFile});
    EXPECT_TRUE(peer.waitFor("error").has_value());
    EXPECT_EQ(peer.wait(), 1);
    EXPECT_EQ(fs::file_size(keyFile), 9U);
}

// Every case must exit with status 2, print the usage text and a phrase naming what was wrong on
// standard error, and emit no event on standard output.
TEST(PeerUsageTest, CommandLinesItCannotRunEndWithStatusTwoAndASayWhy) {
    // Passed as the `--expect` value, so these cases fail on the option under test and not on that
    // value.
    const std::string id(32, 'a');
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // Each case lacks exactly one thing or carries one bad value or combination; `says` is a
    // phrase the refusal must contain, often the name of the option at fault.
    std::vector<Case> cases = {
        {{}, "no command"},
        {{"fetch"}, "unknown command"},
        {{"id"}, "--key-file"},
        {{"id", "--key-file"}, "needs a value"},
        {{"id", "--key-file", "k", "--port", "1"}, "unknown option"},
        {{"receive", "--data", "d", "--into", "i"}, "--port"},
        {{"receive", "--data", "d", "--into", "i", "--port", "70000"}, "--port"},
        {{"receive", "--data", "d", "--into", "i", "--port", "x1"}, "--port"},
        {{"receive", "--data", "d", "--into", "i", "--port", "1", "--host", "localhost"}, "numeric IP"},
        {{"receive", "--data", "d", "--into", "i", "--port", "1", "--trust", "ABC"}, "--trust"},
        {{"receive", "--data", "d", "--into", "i", "--port", "1", "--answer-prompts", "maybe"}, "yes or no"},
        {{"receive", "--data", "d", "--into", "i", "--port", "1", "--hold-at", "5"}, "go together"},
        {{"receive", "--data", "d", "--into", "i", "--port", "1", "--cancel-at", "-1"}, "--cancel-at"},
        {{"send", "--expect", id, "--text", "hi"}, "--to"},
        {{"send", "--to", "127.0.0.1:9", "--text", "hi"}, "--expect"},
        {{"send", "--to", "127.0.0.1", "--expect", id, "--text", "hi"}, "HOST:PORT"},
        {{"send", "--to", "127.0.0.1:9", "--discover", "x", "--expect", id, "--text", "hi"}, "once"},
        {{"send", "--to", "127.0.0.1:9", "--expect", id}, "one of"},
        {{"send", "--to", "127.0.0.1:9", "--expect", id, "--text", "hi", "file"}, "one of"},
        {{"send", "--to", "127.0.0.1:9", "--expect", id, "--notification", "{}"}, "notification"},
        {{"send", "--to", "[::1]:9", "--expect", id, "--hold-for", "1", "f"}, "go together"},
    };
    // One process per case; the printed argument list tells which case failed.
    for (const Case& bad : cases) {
        PeerProcess peer(bad.arguments);
        EXPECT_EQ(peer.wait(), 2) << testing::PrintToString(bad.arguments);
        const std::string errors = peer.errors();
        EXPECT_NE(errors.find(bad.says), std::string::npos) << testing::PrintToString(bad.arguments) << ": " << errors;
        EXPECT_NE(errors.find("usage:"), std::string::npos);
        // Refusal comes before any JSON event is written.
        EXPECT_TRUE(peer.events().empty());
    }
}

}  // namespace
}  // namespace twn::test::e2e
