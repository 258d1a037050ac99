// Arbitrary bytes from a would-be initiator to a responder handshake. The first byte picks the shape:
// even, the rest is the initiator's whole stream; odd, a well-behaved initiator opens and the rest is
// the Hello it sends in message 3, so the Hello reader and the InvalidHello path are reached too.
// Every input must end in a result (at the latest at the time limit) and leave no secret behind.

#include "core/channel/Handshake.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeHarness.hpp"
#include "core/channel/NoiseXx.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "support/TestLoop.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace twn;
using core::channel::Handshake;

const core::channel::DeviceIdentity& identity(int which) {
    static const auto responder = core::channel::DeviceIdentity::generate(core::crypto::platformCryptoProvider());
    static const auto initiator = core::channel::DeviceIdentity::generate(core::crypto::platformCryptoProvider());
    return which == 0 ? responder.identity : initiator.identity;
}

void honestOpening(test::ScriptedEnd& remote, std::span<const std::uint8_t> helloJson) {
    const auto& crypto = core::crypto::platformCryptoProvider();
    auto noise = test::scriptedNoise(crypto, identity(1).privateKey());
    test::HandshakeBytes opening{'T', 'W', 3, 3};
    const auto message1 = core::channel::frameHandshakeMessage(
        core::channel::initiatorWrite1(*noise, core::channel::NoiseXx::EMPTY_PAYLOAD));
    opening.insert(opening.end(), message1.begin(), message1.end());
    remote.send(opening);
    const auto answer = remote.take();
    if (answer.size() < 6) return;
    (void)core::channel::initiatorRead2(*noise, std::span(answer).subspan(6));
    if (helloJson.size() > Handshake::MAX_HELLO_BYTES) helloJson = helloJson.first(Handshake::MAX_HELLO_BYTES);
    remote.send(core::channel::frameHandshakeMessage(core::channel::initiatorWrite3(*noise, helloJson)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    test::TestLoop loop;
    auto [local, remoteEnd] = test::PipeConnection::makePair();
    test::ScriptedEnd remote(loop, remoteEnd);
    auto outcome = loop.start(core::channel::accept(local, core::crypto::platformCryptoProvider(), identity(0),
                                                    test::testHello("fuzz"), loop.clock, Handshake::HANDSHAKE_TIMEOUT));
    loop.idle();
    if (data[0] % 2 == 0) {
        remote.send(input);
    } else {
        honestOpening(remote, input);
    }
    remote.endOutput();
    if (!outcome.done()) loop.advance(Handshake::HANDSHAKE_TIMEOUT);
    if (!outcome.done() || outcome.failure()) std::abort();  // a hang or an escaped exception
    if (std::holds_alternative<core::channel::handshake_result::Failed>(outcome.result()) && !local->isClosed()) {
        std::abort();
    }
    remoteEnd->close();
    loop.idle();
    return 0;
}
