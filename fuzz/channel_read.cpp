// Arbitrary bytes to SecureChannel::read after a real handshake. The input is a list of steps, each a
// tag byte and a 2-byte length: tag 0 writes that many raw bytes under the channel (desynchronising
// the stream), 1 a Control record, 2 a Data record, 3 a Ping, all sealed by the real peer channel.
// The reader must end every input with EndOfStream or ConnectionLost, and never hang.

#include "core/channel/ConnectionLostException.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/Handshake.hpp"
#include "core/channel/HandshakeHarness.hpp"
#include "core/channel/Incoming.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "support/TestLoop.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace twn;
using core::channel::Handshake;
using core::channel::SecureChannel;

const core::channel::DeviceIdentity& identity(int which) {
    static const auto reader = core::channel::DeviceIdentity::generate(core::crypto::platformCryptoProvider());
    static const auto writer = core::channel::DeviceIdentity::generate(core::crypto::platformCryptoProvider());
    return which == 0 ? reader.identity : writer.identity;
}

asio::awaitable<void> feed(std::shared_ptr<SecureChannel> writer, std::shared_ptr<test::PipeConnection> raw,
                           std::vector<std::uint8_t> input) {
    std::size_t at = 0;
    try {
        while (at + 3 <= input.size()) {
            const std::uint8_t tag = input[at] % 4;
            std::size_t length = static_cast<std::size_t>(input[at + 1]) << 8 | input[at + 2];
            at += 3;
            length = std::min(length, input.size() - at);
            const std::span<const std::uint8_t> bytes(input.data() + at, length);
            at += length;
            if (tag == 0) {
                co_await raw->write(bytes);
            } else if (tag == 1 && length >= 2) {
                co_await writer->writeControl(bytes);
            } else if (tag == 2 && length >= 1) {
                co_await writer->writeData(bytes, 0, bytes.size());
            } else if (tag == 3) {
                co_await writer->writePing();
            }
        }
        co_await raw->shutdownOutput();
    } catch (const core::channel::ConnectionLostException&) {
        // The reader gave up and closed; nothing more to send.
    }
}

asio::awaitable<core::channel::Incoming> drain(std::shared_ptr<SecureChannel> reader) {
    for (;;) {
        core::channel::Incoming next = co_await reader->read();
        if (std::holds_alternative<core::channel::incoming::EndOfStream>(next) ||
            std::holds_alternative<core::channel::incoming::ConnectionLost>(next)) {
            co_return next;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& crypto = core::crypto::platformCryptoProvider();
    test::TestLoop loop;
    auto [readerEnd, writerEnd] = test::PipeConnection::makePair();
    auto accepted = loop.start(core::channel::accept(readerEnd, crypto, identity(0), test::testHello("reader"),
                                                     loop.clock, Handshake::HANDSHAKE_TIMEOUT));
    auto connected = loop.start(core::channel::connect(writerEnd, crypto, identity(1), test::testHello("writer"),
                                                       std::nullopt, loop.clock, Handshake::HANDSHAKE_TIMEOUT));
    loop.idle();
    if (!accepted.done() || !connected.done() || accepted.failure() || connected.failure()) std::abort();
    auto reader = std::get<core::channel::handshake_result::Established>(accepted.result()).channel;
    auto writer = std::get<core::channel::handshake_result::Established>(connected.result()).channel;

    auto drained = loop.start(drain(reader));
    auto fed = loop.start(feed(writer, writerEnd, std::vector<std::uint8_t>(data, data + size)));
    loop.idle();
    if (!drained.done() || drained.failure()) std::abort();  // a hang or an escaped exception
    reader->close();
    writer->close();
    loop.idle();
    if (!fed.done()) std::abort();
    return 0;
}
