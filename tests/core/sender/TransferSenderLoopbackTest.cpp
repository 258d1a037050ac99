// The real transfer sender over loopback TCP against a scripted receiver that drops the connection
// twice in the middle of the item: the send resumes from what the receiver holds each time and ends
// complete, the receiver holding exactly the source's bytes.

#include "TransferSenderFixture.hpp"

#include "core/channel/Handshake.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/net/NetworkSockets.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/sender/SingleConnector.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>

namespace twn::core::sender {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so 0xa7 becomes "a7"; the
// receiver uses it to put the SHA-256 of what it holds into its Accept.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0f]);
    }
    return text;
}

// What the receiver holds across its connections.
struct Held {
    // Grows across every connection and is never cleared, so each later connection appends after
    // the bytes the earlier ones kept.
    std::vector<std::uint8_t> bytes;
    // One entry per connection that got as far as the Item start, holding the offset the sender
    // began at; the test expects three.
    std::vector<std::size_t> resumedFrom;
    // Set only after Complete has been written on the final connection.
    bool completed = false;
};

// Returns std::nullopt after appending one Data frame to `held`, so callers see a nullopt for each
// data chunk; Ping frames are skipped, and any other frame that is not a parseable control message
// throws and fails the receiver.
asio::awaitable<std::optional<message::ControlMessage>> nextControl(std::shared_ptr<channel::SecureChannel> channel,
                                                                    Held* held) {
    for (;;) {
        const channel::Incoming frame = co_await channel->read();
        if (const auto* data = std::get_if<channel::incoming::Data>(&frame)) {
            held->bytes.insert(held->bytes.end(), data->bytes.begin(), data->bytes.end());
            co_return std::nullopt;
        }
        if (std::holds_alternative<channel::incoming::Ping>(frame)) continue;
        const auto* control = std::get_if<channel::incoming::Control>(&frame);
        if (control == nullptr) throw std::runtime_error("receiver: the input ended");
        auto parsed = message::ControlMessage::parse(control->plaintext);
        auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed);
        if (valid == nullptr) throw std::runtime_error("receiver: invalid control message");
        co_return std::move(valid->value);
    }
}

// Encodes the message with the control codec and sends it as one control frame.
asio::awaitable<void> write(std::shared_ptr<channel::SecureChannel> channel, message::ControlMessage message) {
    const auto plaintext = message::ControlMessageCodec::encode(message);
    co_await channel->writeControl(plaintext);
}

// One connection: accept it, answer the offer with what is held, take data until `dropAt` bytes are
// held (then close) or the item is done (then Complete).
asio::awaitable<void> receive(net::NetworkListener* listener, const channel::DeviceIdentity* identity,
                              async::Clock* clock, Held* held, std::size_t dropAt) {
    // Takes the next inbound connection from the shared listener, so each call serves exactly one
    // of the sender's dials.
    auto inbound = co_await listener->next();
    if (!inbound) throw std::runtime_error("receiver: no connection");
    const auto& crypto = crypto::platformCryptoProvider();
    auto result = co_await channel::accept(inbound->connection(), crypto, *identity, test::deviceHello("Receiver"),
                                           *clock, channel::Handshake::HANDSHAKE_TIMEOUT);
    auto* established = std::get_if<channel::handshake_result::Established>(&result);
    if (established == nullptr) throw std::runtime_error("receiver: handshake failed");
    auto channel = established->channel;
    auto offered = co_await nextControl(channel, held);
    if (!offered || !std::holds_alternative<message::Offer>(*offered)) throw std::runtime_error("receiver: no offer");
    message::Accept accept;
    // The first connection holds nothing and sends an empty Accept, so the sender starts at 0;
    // later ones name item 0 with the held length and its digest, letting the sender resume after
    // those bytes.
    if (!held->bytes.empty()) {
        const auto digest = crypto::sha256(crypto, held->bytes);
        accept.items.push_back(message::HeldPartial{0, static_cast<std::int64_t>(held->bytes.size()),
                                                    hex(std::vector<std::uint8_t>(digest.begin(), digest.end()))});
    }
    message::ControlMessage answer = std::move(accept);
    co_await write(channel, std::move(answer));
    auto start = co_await nextControl(channel, held);
    const auto* item = start ? std::get_if<message::Item>(&*start) : nullptr;
    // The sender must resume exactly at the held length; any other offset would leave a gap or
    // duplicate bytes, so it aborts the receiver.
    if (item == nullptr || item->offset != static_cast<std::int64_t>(held->bytes.size())) {
        throw std::runtime_error("receiver: the item did not start where it was held");
    }
    held->resumedFrom.push_back(static_cast<std::size_t>(item->offset));
    // The check runs after every frame, and data arrives in whole chunks, so the held size can
    // pass `dropAt` before the close; this is why the test compares resume points with >= rather
    // than ==.
    for (;;) {
        auto next = co_await nextControl(channel, held);
        if (held->bytes.size() >= dropAt) {
            channel->close();
            co_return;
        }
        // An ItemDone only ends the loop if the drop threshold was not reached first; with dropAt
        // = SIZE + 1 it never is.
        if (next && std::holds_alternative<message::ItemDone>(*next)) break;
    }
    message::ControlMessage complete = message::Complete{};
    co_await write(channel, std::move(complete));
    held->completed = true;
    // After Complete, keep reading until the sender ends the stream or the link is lost, so the
    // sender's own close is what ends this connection.
    for (;;) {
        const channel::Incoming frame = co_await channel->read();
        if (std::holds_alternative<channel::incoming::EndOfStream>(frame) ||
            std::holds_alternative<channel::incoming::ConnectionLost>(frame)) {
            break;
        }
    }
    channel->close();
}

// Dials the listener's loopback port with the real socket connect and its standard time-out.
asio::awaitable<std::shared_ptr<channel::RawConnection>> dial(std::uint16_t port, async::Clock* clock) {
    co_return co_await net::NetworkSockets::connect("127.0.0.1", port, *clock, net::NetworkSockets::CONNECT_TIMEOUT);
}

// Resolves once progress is Waiting or Ended, so the test can tell a retry pending from a send
// that gave up.
asio::awaitable<void> waitingOrEnded(const TransferSender* sender) {
    auto between = [](const SendProgress& progress) {
        return std::holds_alternative<send_progress::Waiting>(progress) ||
               std::holds_alternative<send_progress::Ended>(progress);
    };
    (void)co_await sender->progress().waitUntil(between);
}

TEST(TransferSenderLoopback, ASendSurvivesTwoDroppedConnectionsAndDeliversEveryByte) {
    // 4 * 1048576 + 123 = 4194427 bytes, so both drop points (1572864 and 3145728) fall inside the
    // item and the last stretch is not a whole mebibyte.
    constexpr std::int64_t SIZE = 4 * 1048576 + 123;
    TransferSenderFixture f({SIZE});
    auto listener = f.loop.runInRealTime(net::NetworkSockets::listen(0, asio::ip::make_address("127.0.0.1")));
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->port();
    auto* clock = &f.loop.clock;
    // Drops the fixture's fake connector; the sender built below gets `single`, which dials the
    // real listener.
    f.connector.reset();
    auto single = SingleConnector([port, clock] { return dial(port, clock); });
    const auto receiverIdentity =
        std::move(channel::DeviceIdentity::generate(crypto::platformCryptoProvider()).identity);
    // Seeded with the fixture seed so the retry jitter drawn from this engine is the same on every
    // run.
    auto engine = std::make_shared<std::mt19937_64>(TransferSenderFixture::SEED);
    f.sender = std::make_unique<TransferSender>(
        f.transfer, single, crypto::platformCryptoProvider(), f.device.ourIdentity(), test::deviceHello("Us"),
        receiverIdentity.deviceId(), nullptr, f.network, f.loop.clock, [engine] { return (*engine)(); },
        protocol::RetrySchedule::Timing::Standard, nullptr, f.pool);

    Held held;
    auto sending = f.loop.start(f.sender->run());
    const std::size_t drops[] = {1536 * 1024, 3 * 1048576};
    for (const std::size_t dropAt : drops) {
        // Each receiver is run to its end in real time before the test waits for the sender to
        // notice the loss and report Waiting.
        f.loop.finishInRealTime(f.loop.start(receive(listener.get(), &receiverIdentity, clock, &held, dropAt)));
        f.loop.finishInRealTime(f.loop.start(waitingOrEnded(f.sender.get())));
        ASSERT_EQ(f.progressText(), "Waiting");
        // Each loss made progress: the back-off is half a second and the jitter.
        f.loop.advance(1s);
    }
    // The last receiver's threshold is one past the item size, so it never drops; it is started
    // before `sending` is finished because the sender's next dial needs it listening.
    auto last = f.loop.start(receive(listener.get(), &receiverIdentity, clock, &held, SIZE + 1));
    f.loop.finishInRealTime(sending);
    f.loop.finishInRealTime(last);
    EXPECT_EQ(toString(sending.result()), "Completed");
    EXPECT_TRUE(held.completed);
    ASSERT_EQ(held.resumedFrom.size(), 3u);
    EXPECT_EQ(held.resumedFrom[0], 0u);
    // Each resume point must be at or past the previous drop, proving the sender did not restart
    // from zero.
    EXPECT_GE(held.resumedFrom[1], drops[0]);
    EXPECT_GE(held.resumedFrom[2], drops[1]);
    const auto& source = test::MemoryItem::pattern(static_cast<std::size_t>(SIZE), 1);
    // The bytes must equal test::MemoryItem::pattern(SIZE, 1) exactly; any duplicated or missing
    // chunk at a resume point would fail here.
    EXPECT_TRUE(held.bytes == source) << "the receiver holds " << held.bytes.size() << " bytes";
    f.loop.runInRealTime(listener->stop());
}

}  // namespace
}  // namespace twn::core::sender
