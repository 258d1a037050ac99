// The whole receiving side on its real stores, reached over loopback by the real sender session: a
// transfer of three files whose connection is cut in the middle of the second file is offered again,
// the receiver's Accept names what it holds (the first file whole, a prefix of the second), the
// sender sends only the rest, and the placed files are the sources byte for byte.

#include "core/admission/InboundLedger.hpp"
#include "core/admission/ResumingAdmission.hpp"
#include "core/admission/TransferLock.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/net/NetworkSockets.hpp"
#include "core/receiver/InboundServer.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SenderSession.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/files/FileOutboundItem.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "support/FixedOfferPolicy.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace twn::shared::receiving {
namespace {

namespace admission = core::admission;
namespace receiver = core::receiver;
namespace sender = core::sender;
namespace message = core::protocol::message;

// Each byte mixes its index with the seed, and the `i / 977` term shifts the sequence every 977
// bytes, so the files differ from each other and the sequence does not simply repeat every 256
// bytes. A byte taken from a wrong offset is therefore unlikely to match. For example, seed 1
// gives 7 at index 0 and 138 at index 1.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 977) & 0xff);
    return bytes;
}

// Writes the bytes unchanged in binary mode, replacing any earlier file at that path.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file in binary mode; a missing file yields an empty vector, so comparing it with
// the expected content fails instead of throwing.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names are sorted so the test can compare them with a fixed list; a missing folder gives an empty
// list, so the partials check passes whether that folder was removed or only emptied.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

/// The sender's connection, cut (closed) once `limit` bytes have been written: the record in flight
/// is torn, as when a network goes away mid-file.
class CuttingConnection final : public core::channel::RawConnection {
public:
    CuttingConnection(std::shared_ptr<core::channel::RawConnection> inner, std::size_t limit)
        : inner_(std::move(inner)), limit_(limit) {}

    // Closing and reading pass straight through; only writes count towards the cut.
    void close() noexcept override { inner_->close(); }
    asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
        co_return co_await inner_->read(buffer);
    }
    asio::awaitable<void> shutdownOutput() override { co_await inner_->shutdownOutput(); }
    // Writes that keep the running total within the limit go through whole. With a limit of
    // 1,020,000, a write that would cross it sends only the bytes up to 1,020,000, closes the
    // inner connection and throws. `written_` grows only after the inner write returns.
    asio::awaitable<void> write(std::span<const std::uint8_t> bytes) override {
        if (written_ + bytes.size() <= limit_) {
            co_await inner_->write(bytes);
            written_ += bytes.size();
            co_return;
        }
        // The bytes still allowed below the limit; this is empty when the limit was already
        // reached, and then nothing more is sent.
        const auto part = bytes.first(limit_ - written_);
        if (!part.empty()) co_await inner_->write(part);
        written_ = limit_;
        // Closing the real socket is what makes the receiver see the torn record; the exception
        // alone would only end the sender's side.
        inner_->close();
        // The sender session sees an ordinary lost connection, which it reports as a
        // ConnectionLost outcome.
        throw core::channel::ConnectionLostException("cut");
    }

private:
    std::shared_ptr<core::channel::RawConnection> inner_;
    std::size_t limit_;
    std::size_t written_ = 0;
};

/// The engine's lock around the server it builds after the admission.
class ServerLock final : public admission::TransferLock {
public:
    // Forwards to the server set in `server`. That pointer is set after the server is built,
    // because the admission that holds this lock must exist before the server that takes the
    // admission.
    asio::awaitable<bool> ifIdle(core::protocol::DeviceId sender, message::TransferId transferId, Work work) override {
        co_return co_await server->ifIdle(std::move(sender), std::move(transferId), std::move(work));
    }
    receiver::InboundServer* server = nullptr;
};

// Allows resuming for every device, so the ledger's record decides alone.
asio::awaitable<bool> mayResume(core::protocol::DeviceId) {
    co_return true;
}
// Accepts any receiver's hello without asking.
asio::awaitable<bool> confirmed(core::channel::Peer, message::Hello) {
    co_return true;
}

/// One attempt of the sender: connect, prove itself, and run a session to its outcome's text.
asio::awaitable<std::string> sendOnce(std::uint16_t port, std::size_t cutAfter,
                                      std::shared_ptr<sender::OutboundTransfer> transfer,
                                      const core::channel::DeviceIdentity& device, core::protocol::DeviceId receiver,
                                      core::async::Clock& clock, asio::thread_pool& pool) {
    // A failed connect gives null; it is turned into text so that the test's comparison shows what
    // went wrong.
    auto connection = co_await core::net::NetworkSockets::connect("127.0.0.1", port, clock,
                                                                  core::net::NetworkSockets::CONNECT_TIMEOUT);
    if (!connection) co_return std::string("not connected");
    // Every byte the session writes, including the handshake, passes through the cutting wrapper,
    // so the limit counts more than file content.
    auto cutting = std::make_shared<CuttingConnection>(std::move(connection), cutAfter);
    auto result = co_await sender::SenderSession::connect(std::move(cutting), core::crypto::platformCryptoProvider(),
                                                          device, test::deviceHello("Sender"), std::move(receiver),
                                                          std::move(transfer), confirmed, clock, pool);
    // Any result other than Ready means the handshake did not lead to a session.
    auto* ready = std::get_if<sender::SenderSession::Ready>(&result);
    if (!ready) co_return std::string("no session");
    // The outcome is turned into text; the test checks for a ConnectionLost prefix on the first
    // attempt and "Completed" on the second.
    const auto outcome = co_await ready->session->run();
    co_return sender::toString(outcome);
}

TEST(InboundServerResume, ConnectionCutMidFileIsResumedFromTheHeldPrefix) {
    test::TempFolder sandbox;
    const std::string sources = sandbox / "sources";
    const std::string destination = sandbox / "received";
    const std::string partials = sandbox / "partials";
    std::filesystem::create_directories(sources);
    // The second file, at 3,000,000 bytes, is large enough that a cut after about a million
    // written bytes lands inside it.
    const std::vector<std::vector<std::uint8_t>> contents{pattern(20'000, 1), pattern(3'000'000, 2),
                                                          pattern(50'000, 3)};
    const std::vector<std::string> names{"one.bin", "two.bin", "three.bin"};
    for (std::size_t i = 0; i < names.size(); ++i) writeFile(sources + "/" + names[i], contents[i]);

    test::TestLoop loop;
    asio::thread_pool pool{2};
    const auto& crypto = core::crypto::platformCryptoProvider();
    std::vector<std::exception_ptr> failures;
    const auto report = [&failures](std::exception_ptr failure) { failures.push_back(std::move(failure)); };
    // A fixed time for the ledger's clock, so its records do not depend on the wall clock.
    std::int64_t now = 1'700'000'000'000;

    storage::FileDocumentStore documents(sandbox / "documents", pool);
    storage::DocumentWrites writes(report);
    transfer::DocumentInboundRecordStore records(documents, writes);
    admission::InboundLedger ledger(records, [&now] { return now; });
    test::RecordingDelivery delivery;
    // Partial and placed files live in separate folders, so the test can check afterwards that no
    // partial is left.
    files::FileInboundStorage storage(partials, destination, crypto, delivery, pool, [](const files::StoredFile&) {});
    test::FixedOfferPolicy policy;
    ServerLock lock;
    auto admission = std::make_shared<admission::ResumingAdmission>(ledger, storage, policy, mayResume, lock);

    const auto receiver = std::move(core::channel::DeviceIdentity::generate(crypto).identity);
    const auto sender = std::move(core::channel::DeviceIdentity::generate(crypto).identity);
    // Port 0 lets the kernel choose a free port, which the senders then read back through
    // `port()`.
    auto listener = loop.runInRealTime(core::net::NetworkSockets::listen(0, asio::ip::make_address("127.0.0.1")));
    ASSERT_NE(listener, nullptr);
    core::async::TaskScope scope(loop.executor(), core::async::TaskScope::Kind::Supervisor);
    receiver::InboundServer server(
        scope, *listener, crypto, receiver, [] { return test::deviceHello("Receiver"); }, ledger, admission, loop.clock,
        report, nullptr);
    // This must be set before `start`, because an admission may call the lock as soon as a
    // connection arrives.
    lock.server = &server;
    (void)server.start();

    // The sender's side of one transfer: the offer and one fresh source per file.
    const auto transferId = *message::TransferId::parse(std::string(32, 'e'));
    // Called once per attempt, so each attempt reads its sources from the start and counts its own
    // written bytes.
    const auto outgoing = [&] {
        message::Offer offer{transferId, {}};
        std::vector<std::shared_ptr<sender::OutboundItem>> items;
        for (const auto& name : names) {
            auto content = loop.runInRealTime(files::FileOutboundItem::of(sources + "/" + name, pool));
            offer.items.push_back(content.item);
            items.push_back(content.source);
        }
        return std::make_shared<sender::OutboundTransfer>(std::move(offer), std::move(items));
    };

    const auto first = outgoing();
    // 1,020,000 bytes include the handshake and framing, so the cut falls early in the second file
    // at an offset that is not known exactly; the held count is therefore only bounded below.
    const std::size_t cutAfter = 20'000 + 1'000'000;
    const auto cut =
        loop.runInRealTime(sendOnce(listener->port(), cutAfter, first, sender, receiver.deviceId(), loop.clock, pool));
    // `rfind(..., 0) == 0` checks that the outcome text starts with ConnectionLost.
    EXPECT_EQ(cut.rfind("ConnectionLost", 0), 0U) << cut;
    // The receiver notices the cut on its own and records what it holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::int64_t held = 0;
    for (;;) {
        // Polls until the ledger offers to resume this offer and the server has no live transfer.
        // The second condition means the receiver has torn down its session, so the held count
        // read here is final.
        const auto lookup = loop.runInRealTime(ledger.lookup(sender.deviceId(), first->offer()));
        if (const auto* resume = std::get_if<admission::InboundLedger::Lookup::Resume>(&lookup);
            resume && server.liveTransferCount() == 0) {
            held = resume->record.heldBytes;
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << admission::toString(lookup);
        // `run_one_for` stops the context once it runs out of work, and a stopped context must be
        // restarted before it runs again.
        loop.context.restart();
        loop.context.run_one_for(std::chrono::milliseconds(5));
    }
    // The held count lies above the whole first file and below the total of the first two files:
    // in this example the receiver holds the first file and part of the second.
    ASSERT_GT(held, 20'000);
    ASSERT_LT(held, 20'000 + 3'000'000);
    EXPECT_EQ(readFile(destination + "/one.bin"), contents[0]);  // placed before the cut

    // A limit of SIZE_MAX means this attempt is never cut.
    const auto second = outgoing();
    EXPECT_EQ(
        loop.runInRealTime(sendOnce(listener->port(), SIZE_MAX, second, sender, receiver.deviceId(), loop.clock, pool)),
        "Completed");
    // The receiver ends its side after its Complete: wait until its session is gone.
    while (!server.transfers().value().empty()) {
        // Waits under the same deadline until the receiver's last session is gone, so the placed
        // files and the partials are final before they are checked.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        loop.context.restart();
        loop.context.run_one_for(std::chrono::milliseconds(5));
    }
    // Only what the Accept did not report as held crossed the network again.
    EXPECT_EQ(second->bytesWritten(), 20'000 + 3'000'000 + 50'000 - held);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(readFile(destination + "/" + names[i]), contents[i]);
    }
    // Exactly the three names, in sorted order, with no extra copies or renamed files.
    EXPECT_EQ(filesIn(destination), (std::vector<std::string>{"one.bin", "three.bin", "two.bin"}));
    // The held prefix must have been used up and removed, not left behind.
    EXPECT_EQ(filesIn(partials), std::vector<std::string>{});
    // Failures reported by the document writes or by the server are collected through `report`.
    EXPECT_TRUE(failures.empty());

    // Teardown order: stop accepting, close the scope with its server tasks, then join the pool
    // threads that the storage used.
    loop.runInRealTime(listener->stop());
    loop.runInRealTime(scope.close());
    pool.join();
}

}  // namespace
}  // namespace twn::shared::receiving
