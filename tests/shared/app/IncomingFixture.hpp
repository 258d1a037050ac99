/*
 * Builds the receiving engine around one loop. A temporary sandbox holds the document store behind
 * trust, history and the inbound records. File storage writes partials and finished items into two
 * folders under that sandbox, with file work on a single pool thread. IncomingTransfers starts
 * inside a supervisor task scope and takes its connections from a queue source; each Sender puts
 * one end of an in-memory pipe into that queue, runs the client handshake on the other end, and
 * then exchanges control and data messages with the receiver. Every store reads the time from the
 * `now` field, so tests move the clock by assigning it.
 */
#pragma once
// The receiving side of one process as the engine builds it, on its real stores in a temporary
// folder: trust store, history, ledger and file storage, reached by senders over in-memory pipes
// with the real handshake. Steps that involve the storage's file thread run in real time.

#include "core/async/TaskScope.hpp"
#include "core/channel/Handshake.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "shared/app/IncomingTransfers.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "shared/trust/TrustStore.hpp"
#include "support/HoldingDelivery.hpp"
#include "support/PipeConnection.hpp"
#include "support/QueueConnectionSource.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace twn::shared::app::testing {

namespace message = core::protocol::message;
namespace admission = core::admission;
namespace sender = core::sender;
namespace session = core::session;
using core::protocol::DeviceId;

// Each call generates a new identity, so each device made here has its own key and id; the
// identity is moved out of the generation result.
inline core::channel::DeviceIdentity freshDevice() {
    return std::move(core::channel::DeviceIdentity::generate(core::crypto::platformCryptoProvider()).identity);
}

// Writes `n` in lower-case hex at the right end of 32 zeros and parses it. For n = 26 the loop
// puts 'a' at index 31, then n becomes 1 and '1' goes at index 30, giving thirty zeros followed by
// "1a". Distinct positive numbers give distinct ids.
inline message::TransferId transferIdOf(int n) {
    std::string hex(32, '0');
    for (std::size_t i = hex.size(); n > 0 && i > 0; n /= 16) hex[--i] = "0123456789abcdef"[n % 16];
    return *message::TransferId::parse(hex);
}

/// Transfer number `n` of one file item per size, named "f<i>.bin".
inline message::Offer filesOffer(int n, const std::vector<std::int64_t>& sizes) {
    message::Offer offer{transferIdOf(n), {}};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        offer.items.push_back(message::OfferItem{message::ItemKind::File, sizes[i], "f" + std::to_string(i) + ".bin",
                                                 std::int64_t{1000}, std::nullopt});
    }
    return offer;
}

// The content is fixed by position: byte i is (i * 7 + 1) cut to 8 bits, so 1, 8, 15, and so on.
// At i = 37 the value 260 wraps to 4, and the same size always gives the same bytes.
inline std::vector<std::uint8_t> bytesOf(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

struct IncomingFixture {
    // Runs after every member initializer, so storage and the started IncomingTransfers already
    // exist. The destination folder is made and trust and history are loaded before any Sender
    // connects.
    IncomingFixture() {
        std::filesystem::create_directories(destination);
        loop.runInRealTime(trust.load());
        loop.runInRealTime(history.load());
    }
    IncomingFixture(const IncomingFixture&) = delete;
    IncomingFixture& operator=(const IncomingFixture&) = delete;
    // Ending the source stops new connections first. The scope is then closed in real time, and
    // joining the pool waits for queued file work before the members it uses are destroyed.
    ~IncomingFixture() {
        source.end();
        loop.runInRealTime(scope.close());
        pool.join();
    }

    /// Runs the loop, in real time, until `done` holds; fails the test after the loop's guard.
    void settle(const std::function<bool()>& done) {
        const auto guard = std::chrono::steady_clock::now() + twn::test::TestLoop::HANG_GUARD;
        for (;;) {
            loop.idle();
            if (done()) return;
            if (std::chrono::steady_clock::now() > guard) throw std::runtime_error("settle: never came about");
            loop.context.restart();
            loop.context.run_one_for(std::chrono::milliseconds(2));
        }
    }

    /// Makes `device` known, with `name` as the user's name for it, verified and accepted without a question.
    void trustFully(const core::channel::DeviceIdentity& device, const std::string& name) {
        // The public key is copied into a vector for `remember`; the results of the three calls
        // that follow are discarded.
        const auto& key = device.publicKey().bytes();
        loop.runInRealTime(trust.remember(device.deviceId(), std::vector<std::uint8_t>(key.begin(), key.end()), name));
        (void)loop.runInRealTime(trust.markVerified(device.deviceId()));
        (void)loop.runInRealTime(trust.setAcceptAutomatically(device.deviceId(), true));
        // A nickname: the name the device announces for itself never replaces it.
        (void)loop.runInRealTime(trust.rename(device.deviceId(), name));
    }

    [[nodiscard]] std::vector<history::HistoryEntry> entries() const { return history.entries().value(); }
    // Scans the current history and returns the first entry for this device and transfer id, or
    // none.
    [[nodiscard]] std::optional<history::HistoryEntry> entryOf(const DeviceId& sender,
                                                               const message::TransferId& id) const {
        for (const auto& entry : entries()) {
            if (entry.device == sender && entry.transferId == id) return entry;
        }
        return std::nullopt;
    }
    /// The names in the partials folder.
    [[nodiscard]] std::vector<std::string> partialFiles() const {
        std::vector<std::string> names;
        // The folder may not exist before any partial is written; returning an empty list here
        // keeps directory_iterator from throwing.
        if (!std::filesystem::exists(partials)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(partials))
            names.push_back(entry.path().filename());
        return names;
    }

    // Members are built in this order and later ones use earlier ones: the paths need `sandbox`,
    // the stores need `documents` and `pool`, and `incoming` needs nearly everything above it.
    twn::test::TestLoop loop;
    twn::test::TempFolder sandbox;
    const std::string destination = sandbox / "received";
    const std::string partials = sandbox / "partials";
    // There is one thread, shared by document writes and file storage, so a job posted here that
    // blocks holds up all file work until it returns.
    asio::thread_pool pool{1};
    std::vector<std::exception_ptr> reports;
    std::int64_t now = 1'700'000'000'000;
    // The time in milliseconds is read from `now` on every call, so changing the field moves the
    // clock for every store.
    std::function<std::int64_t()> nowMillis = [this] { return now; };
    storage::FileDocumentStore documents{sandbox / "documents", pool};
    // Failed document writes are collected here instead of being thrown.
    storage::DocumentWrites writes{[this](std::exception_ptr failure) { reports.push_back(std::move(failure)); }};
    trust::DocumentTrustedDeviceStore devices{documents, core::crypto::platformCryptoProvider(), writes};
    trust::TrustStore trust{devices, nowMillis,
                            [this](DeviceId id) -> asio::awaitable<void> { co_await incoming.forgetDevice(id); }};
    history::TransferHistory history{documents, nowMillis, writes};
    transfer::DocumentInboundRecordStore records{documents, writes};
    twn::test::HoldingDelivery delivery;
    // The last callback ignores each stored file. Delivery goes through the holding double, so a
    // test can keep the interface from taking an item.
    files::FileInboundStorage storage{partials, destination, core::crypto::platformCryptoProvider(),
                                      delivery, pool,        [](const files::StoredFile&) {}};
    twn::test::QueueConnectionSource source;
    core::channel::DeviceIdentity identity = freshDevice();
    // Collects failures that IncomingTransfers reports through its last callback.
    std::vector<std::exception_ptr> unexpected;
    // It is read through a lambda each time, so a test can switch it on between connections.
    bool knownDevicesOnly = false;
    core::async::TaskScope scope{loop.executor(), core::async::TaskScope::Kind::Supervisor};
    IncomingTransfers incoming{scope,
                               source,
                               core::crypto::platformCryptoProvider(),
                               identity,
                               [] { return twn::test::deviceHello("Receiver"); },
                               trust,
                               [this] { return knownDevicesOnly; },
                               storage,
                               records,
                               history,
                               nowMillis,
                               loop.clock,
                               [this](std::exception_ptr failure) { unexpected.push_back(std::move(failure)); }};
    // Declared last, so start() runs only after every member it relies on has been built.
    core::async::TaskHandle<void> accepting = incoming.start();
};

/// One connection of a sending device to the fixture's server, driven step by step.
class Sender {
public:
    // Hands one pipe end to the source, then runs the client handshake on the other end in real
    // time against the fixture's identity. The started IncomingTransfers has to answer that
    // handshake, and any result other than an established channel throws.
    Sender(IncomingFixture& f, const core::channel::DeviceIdentity& device, message::Hello hello) : f_(f) {
        auto [ours, theirs] = twn::test::PipeConnection::makePair();
        end_ = std::move(theirs);
        f_.source.hand(std::move(ours), "192.0.2.1");
        const auto result = f_.loop.runInRealTime(
            core::channel::connect(end_, core::crypto::platformCryptoProvider(), device, std::move(hello),
                                   f_.identity.deviceId(), f_.loop.clock, core::channel::Handshake::HANDSHAKE_TIMEOUT));
        const auto* ok = std::get_if<core::channel::handshake_result::Established>(&result);
        if (!ok) throw std::runtime_error("sender: no channel");
        channel_ = ok->channel;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { hangUp(); }

    void send(const message::ControlMessage& sent) {
        f_.loop.runInRealTime(writeControl(channel_, message::ControlMessageCodec::encode(sent)));
    }
    void sendData(std::vector<std::uint8_t> bytes) { f_.loop.runInRealTime(writeData(channel_, std::move(bytes))); }
    /// One whole item from `offset`: Item, its bytes in one record, ItemDone.
    void sendItem(std::int32_t index, std::int64_t offset, std::int64_t size) {
        send(message::Item{index, offset});
        if (size > offset) sendData(bytesOf(static_cast<std::size_t>(size - offset)));
        send(message::ItemDone{index});
    }
    /// The next control message of the receiver, pings skipped; "end" once its stream ended.
    std::string answer() { return f_.loop.runInRealTime(readControl(channel_)); }

    // Closes the secure channel if one exists, then the raw pipe end, then idles the loop so the
    // receiver can react to the end before the test continues.
    void hangUp() {
        if (channel_) channel_->close();
        end_->close();
        f_.loop.idle();
    }

private:
    static asio::awaitable<void> writeControl(std::shared_ptr<core::channel::SecureChannel> channel,
                                              std::vector<std::uint8_t> bytes) {
        co_await channel->writeControl(bytes);
    }
    static asio::awaitable<void> writeData(std::shared_ptr<core::channel::SecureChannel> channel,
                                           std::vector<std::uint8_t> bytes) {
        co_await channel->writeData(bytes, 0, bytes.size());
    }
    // Data frames are skipped along with pings. Any other frame that is not control reads as
    // "end", and an unparseable control message reads as "invalid". Otherwise the result is the
    // message's text form that tests compare, such as "Accept(items=[])".
    static asio::awaitable<std::string> readControl(std::shared_ptr<core::channel::SecureChannel> channel) {
        for (;;) {
            const core::channel::Incoming frame = co_await channel->read();
            if (std::holds_alternative<core::channel::incoming::Ping>(frame)) continue;
            if (std::holds_alternative<core::channel::incoming::Data>(frame)) continue;
            const auto* control = std::get_if<core::channel::incoming::Control>(&frame);
            if (!control) co_return std::string("end");
            auto parsed = message::ControlMessage::parse(control->plaintext);
            const auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed);
            if (!valid) co_return std::string("invalid");
            co_return message::toString(valid->value);
        }
    }

    IncomingFixture& f_;
    std::shared_ptr<twn::test::PipeConnection> end_;
    std::shared_ptr<core::channel::SecureChannel> channel_;
};

/// The fixture with one sending device the trust store knows as "Phone", verified and accepted
/// without a question.
struct TrustedSenderFixture : IncomingFixture {
    TrustedSenderFixture() { trustFully(device, "Phone"); }

    /// A connection of the device that offered `offer`, was accepted, and sent the first `bytes`
    /// of its first item.
    std::unique_ptr<Sender> started(const message::Offer& offer, std::size_t bytes) {
        auto sender = std::make_unique<Sender>(*this, device, twn::test::deviceHello("Sender"));
        sender->send(offer);
        const auto accept = sender->answer();
        if (accept != "Accept(items=[])") throw std::runtime_error("not accepted: " + accept);
        sender->send(message::Item{0, 0});
        sender->sendData(bytesOf(bytes));
        return sender;
    }
    /// Runs until the transfer has an entry and no session is live; gives the entry.
    history::HistoryEntry endedEntry(const message::Offer& offer) {
        // Waits for both the entry and an empty active list, so the entry is read only after the
        // session is gone. The dereference holds because settle returned only once entryOf found
        // the entry.
        settle([&] { return entryOf(device.deviceId(), offer.transferId) && incoming.active().value().empty(); });
        return *entryOf(device.deviceId(), offer.transferId);
    }
    /// `started`, then the connection is lost; gives the entry.
    history::HistoryEntry interrupted(const message::Offer& offer, std::size_t bytes) {
        // The temporary Sender hangs up here and is destroyed at the end of this statement.
        started(offer, bytes)->hangUp();
        return endedEntry(offer);
    }

    // This is the trusted sender's own identity, separate from `identity`, which belongs to the
    // receiver.
    core::channel::DeviceIdentity device = freshDevice();
};

}  // namespace twn::shared::app::testing
