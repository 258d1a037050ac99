#pragma once
// What the handshake tests and fuzz targets share: a scripted end of a PipeConnection that the test
// drives byte by byte on its TestLoop, and the Noise side of a scripted peer, so a test can send
// exactly the bytes a faulty peer would.

#include "core/channel/Handshake.hpp"
#include "core/channel/NoiseXx.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/Preamble.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/message/Hello.hpp"
#include "support/PipeConnection.hpp"
#include "support/TestLoop.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace twn::test {

using HandshakeBytes = std::vector<std::uint8_t>;

/// This build's Hello as a test device announces it.
inline core::protocol::message::Hello testHello(std::string name) {
    using core::protocol::message::ItemKind;
    return {std::move(name),
            "linux",
            "1.0",
            core::protocol::ProtocolLimits::DEFAULT_MAX_RECORD,
            {ItemKind::File, ItemKind::Text}};
}

/// The end of a pipe that plays the peer: every call runs the loop until idle, so what it sends has
/// reached the other side's buffer and what the other side wrote is waiting to be taken.
class ScriptedEnd {
public:
    ScriptedEnd(TestLoop& loop, std::shared_ptr<PipeConnection> end) : loop_(loop), end_(std::move(end)) {}

    void send(std::span<const std::uint8_t> bytes) {
        auto sent = loop_.start(writeAll(end_, HandshakeBytes(bytes.begin(), bytes.end())));
        loop_.idle();
        if (sent.done() && sent.failure()) std::rethrow_exception(sent.failure());
    }
    /// Everything the other side has written and this end has not taken yet.
    HandshakeBytes take() {
        HandshakeBytes taken;
        while (end_->bytesWaiting() > 0) {
            auto chunk = std::make_shared<HandshakeBytes>(end_->bytesWaiting());
            auto read = loop_.start(readInto(end_, chunk));
            loop_.idle();
            if (!read.done() || read.failure()) break;
            const std::int32_t count = read.result();
            if (count <= 0) break;
            taken.insert(taken.end(), chunk->begin(), chunk->begin() + count);
        }
        return taken;
    }
    void endOutput() {
        auto shut = loop_.start(end_->shutdownOutput());
        loop_.idle();
    }
    PipeConnection& connection() { return *end_; }

private:
    static asio::awaitable<void> writeAll(std::shared_ptr<PipeConnection> end, HandshakeBytes bytes) {
        co_await end->write(bytes);
    }
    static asio::awaitable<std::int32_t> readInto(std::shared_ptr<PipeConnection> end,
                                                  std::shared_ptr<HandshakeBytes> chunk) {
        co_return co_await end->read(*chunk);
    }

    TestLoop& loop_;
    std::shared_ptr<PipeConnection> end_;
};

/// The 18-byte prologue both sides mix in: the label, the initiator's preamble, the responder's.
inline HandshakeBytes handshakePrologue(const core::protocol::Preamble& initiator,
                                        const core::protocol::Preamble& responder) {
    HandshakeBytes prologue(core::channel::Handshake::PROLOGUE_LABEL.begin(),
                            core::channel::Handshake::PROLOGUE_LABEL.end());
    const auto first = initiator.encode();
    const auto second = responder.encode();
    prologue.insert(prologue.end(), first.begin(), first.end());
    prologue.insert(prologue.end(), second.begin(), second.end());
    return prologue;
}

/// A Noise side for a scripted peer that speaks version 3 with the given static key.
inline std::unique_ptr<core::channel::NoiseXx> scriptedNoise(const core::crypto::CryptoProvider& crypto,
                                                             std::span<const std::uint8_t> staticPrivate) {
    const auto key = crypto.x25519PublicKey(staticPrivate);
    const auto ephemeral = crypto.randomBytes(core::channel::NoiseXx::KEY_LENGTH);
    const auto prologue = handshakePrologue(core::protocol::Preamble::Current, core::protocol::Preamble::Current);
    return std::make_unique<core::channel::NoiseXx>(crypto, staticPrivate, key, ephemeral.span(), prologue);
}

}  // namespace twn::test
