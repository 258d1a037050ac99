/*
 * Helpers the end-to-end tests share, and the fixture that prepares two peers for them. SetUp
 * creates the download and source folders, runs the peer's id command on each key file to make the
 * keys and learn both device ids and the sender's public key, then picks a free loopback port.
 * startReceiver and startSend build their command lines from those fields, so they depend on SetUp
 * having run: the receiver trusts the sender's public key and listens on the port, and the sender
 * connects to that port expecting the receiver's id.
 */
#include "PeerFixture.hpp"

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace twn::test::e2e {

namespace fs = std::filesystem;

// Binds a loopback socket to port 0 so the kernel chooses an unused port, reads the choice back
// with getsockname, and closes the socket so the receiver can bind that port itself.
int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(probe);
    return ntohs(where.sin_port);
}

// The same seed always produces the same bytes, so a test can write a file again or compare
// against it.
void writeRandomFile(const std::string& path, std::int64_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // 2^17 eight-byte words make one 1 MiB block.
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    // Every pass fills the block with fresh numbers and writes up to 1 MiB of it: 24 MiB takes 24
    // full passes, while 4096 bytes takes one pass writing only the first 4096 bytes.
    for (std::int64_t left = size; left > 0;) {
        for (auto& word : block) word = random();
        const auto piece =
            std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * sizeof(std::uint64_t)));
        out.write(reinterpret_cast<const char*>(block.data()), piece);
        left -= piece;
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string sha256Of(const std::string& path) {
    const core::crypto::OpenSslCryptoProvider crypto;
    auto hash = crypto.sha256();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // A short final read makes `read` return false but leaves `gcount` above zero, so the last
    // partial chunk is still hashed; the loop ends once a read yields nothing.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash->update(
            std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
    }
    return core::protocol::toLowercaseHex(hash->digest());
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload leaves a missing folder as an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Runs the id command on `keyFile`, which creates the key when it is absent, and throws unless the
// process exits with 0 and printed an "id" event.
nlohmann::json idOf(const std::string& keyFile) {
    PeerProcess peer({"id", "--key-file", keyFile});
    auto id = peer.waitFor("id");
    if (peer.wait() != 0 || !id) throw std::runtime_error("no id: " + peer.errors());
    return *id;
}

}  // namespace

void PeerFixture::SetUp() {
    for (const std::string& made : {into, source}) fs::create_directories(made);
    const nlohmann::json receiver = idOf(receiverKey);
    const nlohmann::json sender = idOf(senderKey);
    receiverId = receiver.at("deviceId");
    senderId = sender.at("deviceId");
    senderPublicKey = sender.at("publicKey");
    port = freeLoopbackPort();
}

// `extra` options follow the fixed ones. Listening is only checked with EXPECT, so the process is
// returned even when it never listened, and the test's own waits then fail.
std::unique_ptr<PeerProcess> PeerFixture::startReceiver(std::vector<std::string> extra,
                                                        std::vector<std::string> launcher) {
    std::vector<std::string> arguments{
        "receive", "--data",    receiverData, "--into",    into,      "--port",       std::to_string(port),
        "--host",  "127.0.0.1", "--key-file", receiverKey, "--trust", senderPublicKey};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto receiver = std::make_unique<PeerProcess>(std::move(arguments), std::move(launcher));
    const auto listening = receiver->waitFor("listening");
    EXPECT_TRUE(listening.has_value()) << receiver->errors();
    if (listening) {
        EXPECT_EQ(listening->value("deviceId", ""), receiverId);
    }
    return receiver;
}

// `what` follows the options, as the list of files or a --text or --notification argument.
std::unique_ptr<PeerProcess> PeerFixture::startSend(std::vector<std::string> what) {
    std::vector<std::string> arguments{"send",     "--to",     "127.0.0.1:" + std::to_string(port),
                                       "--expect", receiverId, "--key-file",
                                       senderKey,  "--data",   senderData};
    arguments.insert(arguments.end(), what.begin(), what.end());
    return std::make_unique<PeerProcess>(std::move(arguments));
}

}  // namespace twn::test::e2e
