/*
 * Each `answer` makes a pipe pair, keeps both ends and a new Link, and launches `serve` on the
 * device's task scope. `serve` runs the responder handshake with the device's identity and, if it
 * succeeds, the chosen script. It then closes the channel and the device's end and marks the link
 * ended. Scripts build on `nextControl`, which records every control message it reads into the
 * link. The destructor cancels the scope before the members go away.
 */
#include "FakeDevice.hpp"

#include "core/channel/Handshake.hpp"
#include "core/channel/HandshakeResult.hpp"
#include "core/channel/Incoming.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"

#include <utility>

namespace twn::test {

namespace {

namespace message = core::protocol::message;

}  // namespace

// Two fresh identities: one for this device and one handed to the code under test through
// `ourIdentity`.
FakeDevice::FakeDevice(TestLoop& loop, message::Hello hello)
    : loop_(loop),
      hello_(std::move(hello)),
      identity_(freshIdentity()),
      ourIdentity_(freshIdentity()),
      scope_(loop.executor()) {}

// Cancels the scripts first, then closes every device end, then runs the loop idle. `serve` holds
// `identity_` by reference, so the cancelled coroutines must finish before the members are
// destroyed.
FakeDevice::~FakeDevice() {
    scope_.cancel();
    for (const auto& end : theirs_) end->close();
    loop_.idle();
}

std::shared_ptr<PipeConnection> FakeDevice::answer(Script script) {
    auto [ours, theirs] = PipeConnection::makePair();
    auto link = std::make_shared<Link>();
    ours_.push_back(ours);
    theirs_.push_back(theirs);
    links_.push_back(link);
    // The script goes into a shared_ptr so it lives as long as the coroutine that runs it. The
    // identity is passed by reference to `identity_`.
    auto serving = serve(theirs, std::make_shared<Script>(std::move(script)), link, identity_, hello_, loop_.clock);
    (void)scope_.launch(std::move(serving));
    return ours;
}

// Counts only the ends handed to the code under test, not the device's own ends.
std::size_t FakeDevice::openEnds() const {
    std::size_t open = 0;
    for (const auto& end : ours_) {
        if (!end->isClosed()) ++open;
    }
    return open;
}

asio::awaitable<void> FakeDevice::serve(std::shared_ptr<PipeConnection> end, std::shared_ptr<Script> script,
                                        std::shared_ptr<Link> link, const core::channel::DeviceIdentity& identity,
                                        message::Hello hello, core::async::Clock& clock) {
    // The handshake timeout runs on the loop's clock, so a test can move time to expire it.
    auto accepting = core::channel::accept(end, core::crypto::platformCryptoProvider(), identity, std::move(hello),
                                           clock, core::channel::Handshake::HANDSHAKE_TIMEOUT);
    auto result = co_await std::move(accepting);
    // When the handshake does not establish a channel, the script is skipped and `established`
    // stays false, but the end is still closed and the link marked ended.
    if (auto* established = std::get_if<core::channel::handshake_result::Established>(&result)) {
        link->established = true;
        auto channel = established->channel;
        auto scripted = (*script)(channel, link);
        co_await std::move(scripted);
        channel->close();
    }
    end->close();
    link->ended = true;
}

asio::awaitable<std::optional<message::ControlMessage>> FakeDevice::nextControl(Channel channel,
                                                                                std::shared_ptr<Link> link) {
    for (;;) {
        // Data frames only add to `dataBytes` and pings are skipped. Any other frame that is not a
        // control frame ends the read with no message.
        const core::channel::Incoming frame = co_await channel->read();
        if (const auto* data = std::get_if<core::channel::incoming::Data>(&frame)) {
            link->dataBytes += static_cast<std::int64_t>(data->bytes.size());
            continue;
        }
        if (std::holds_alternative<core::channel::incoming::Ping>(frame)) continue;
        const auto* control = std::get_if<core::channel::incoming::Control>(&frame);
        if (control == nullptr) co_return std::nullopt;
        auto parsed = message::ControlMessage::parse(control->plaintext);
        auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed);
        // A control frame that does not parse is skipped without being recorded.
        if (valid == nullptr) continue;
        link->messages.push_back(valid->value);
        co_return std::move(valid->value);
    }
}

asio::awaitable<void> FakeDevice::send(Channel channel, message::ControlMessage message) {
    const auto plaintext = message::ControlMessageCodec::encode(message);
    co_await channel->writeControl(plaintext);
}

asio::awaitable<void> FakeDevice::listen(Channel channel, std::shared_ptr<Link> link) {
    for (;;) {
        auto next = co_await nextControl(channel, link);
        if (!next) co_return;
    }
}

// Returning at once lets `serve` close the channel right after the handshake.
asio::awaitable<void> FakeDevice::dropAtOnce(Channel /*channel*/, std::shared_ptr<Link> /*link*/) {
    co_return;
}

// Reads one message, whatever kind it is, and returns so `serve` closes.
asio::awaitable<void> FakeDevice::dropAfterOffer(Channel channel, std::shared_ptr<Link> link) {
    (void)co_await nextControl(channel, link);
}

// Sends Accept after any first message without checking that it is an Offer, then reads until the
// input ends.
asio::awaitable<void> FakeDevice::acceptAndStall(Channel channel, std::shared_ptr<Link> link) {
    auto offer = co_await nextControl(channel, link);
    if (!offer) co_return;
    message::ControlMessage accept = message::Accept{};
    co_await send(channel, std::move(accept));
    co_await listen(channel, link);
}

// Needs an Offer as the first message and counts ItemDone messages up to its item count. With 3
// items it waits for three ItemDone messages and ignores the others; with 0 items it sends
// Complete right after Accept. If the input ends first, Complete is never sent.
asio::awaitable<void> FakeDevice::complete(Channel channel, std::shared_ptr<Link> link) {
    auto offered = co_await nextControl(channel, link);
    const auto* offer = offered ? std::get_if<message::Offer>(&*offered) : nullptr;
    if (offer == nullptr) co_return;
    const std::size_t items = offer->items.size();
    message::ControlMessage accept = message::Accept{};
    co_await send(channel, std::move(accept));
    std::size_t done = 0;
    while (done < items) {
        auto next = co_await nextControl(channel, link);
        if (!next) co_return;
        if (std::holds_alternative<message::ItemDone>(*next)) ++done;
    }
    message::ControlMessage complete = message::Complete{};
    co_await send(channel, std::move(complete));
    co_await listen(channel, link);
}

}  // namespace twn::test
