// The ledger over its real document and the resuming admission over the real file storage: what
// an interrupted transfer leaves on disk is what the next connection, after a restart, resumes.

#include "core/admission/InboundLedger.hpp"
#include "core/admission/ResumingAdmission.hpp"
#include "core/channel/Peer.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "support/FixedOfferPolicy.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/RecordingTransferLock.hpp"
#include "support/StoreTestSupport.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>

namespace twn::shared::transfer::testing {
namespace {

using core::admission::Decision;
using core::admission::InboundLedger;
using core::admission::InboundOutcome;
using core::admission::InboundRecord;
using core::admission::InboundTransfer;
using core::admission::ResumingAdmission;
using core::protocol::DeviceId;
using core::protocol::message::HeldItem;
using core::protocol::message::HeldPartial;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;

// Byte i is (i*31 + seed) mod 256, so seed 1 starts 1, 32, 63. Different seeds give files that
// differ, so a mix-up between files shows.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xff);
    return bytes;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    // A missing file yields an empty vector rather than an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lowercase hex SHA-256 of the bytes, the form that HeldPartial carries for a partial file.
std::string hashOf(std::span<const std::uint8_t> bytes) {
    const auto digest = core::crypto::sha256(core::crypto::platformCryptoProvider(), bytes);
    return core::protocol::toLowercaseHex(digest);
}

OfferItem fileItem(std::string name, std::int64_t size, std::int64_t modifiedAt) {
    return OfferItem{ItemKind::File, size, std::move(name), modifiedAt, std::nullopt};
}

// Resume permission that always allows, so only the ledger and the files decide whether a transfer
// resumes.
asio::awaitable<bool> alwaysMayResume(DeviceId) {
    co_return true;
}

class InboundLedgerOnDiskTest : public ::testing::Test, public test::StoreFixtureBase {
protected:
    // One run of the receiving process: the ledger over its document, the admission over the files.
    struct Process {
        // Each Process is built fresh over the fixture's documents, storage, clock, policy and
        // lock. Building a second one models a restart that keeps only what is on disk.
        explicit Process(InboundLedgerOnDiskTest& test)
            : records(test.documents, test.writes),
              ledger(records, [&test] { return test.now; }),
              admission(ledger, *test.storage, test.policy, alwaysMayResume, test.lock) {}
        DocumentInboundRecordStore records;
        InboundLedger ledger;
        ResumingAdmission admission;
    };

    // The pool joins before the members are destroyed, so storage work still running on its thread
    // finishes first.
    ~InboundLedgerOnDiskTest() override { pool.join(); }

    std::shared_ptr<InboundTransfer> accept(Process& process, const Offer& offer) {
        const Decision decision = loop.run(process.admission.decide(peer, hello, offer));
        const auto* accepted = std::get_if<Decision::Accept>(&decision);
        // Any decision other than Accept throws with the decision's text, which makes the test
        // fail with the reason shown.
        if (accepted == nullptr) throw std::runtime_error("not accepted: " + toString(decision));
        return accepted->transfer;
    }
    void send(InboundTransfer& transfer, std::int32_t index, std::int64_t offset, std::span<const std::uint8_t> bytes) {
        // begin() sets the item index and the byte offset, and append() then writes the bytes
        // starting there.
        loop.run(transfer.begin(index, offset));
        loop.run(transfer.append(bytes));
    }
    [[nodiscard]] std::vector<std::string> partialFiles() const {
        std::vector<std::string> names;
        // A missing partials folder counts as holding no partial files.
        if (!std::filesystem::exists(partials)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(partials)) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    test::TempFolder sandbox;
    std::string destination = sandbox / "dest";
    std::string partials = sandbox / "partials";
    // One worker thread, passed to the file storage.
    asio::thread_pool pool{1};
    core::crypto::OpenSslCryptoProvider crypto;
    test::RecordingDelivery delivery;
    std::unique_ptr<files::FileInboundStorage> storage = std::make_unique<files::FileInboundStorage>(
        partials, destination, crypto, delivery, pool, [](const files::StoredFile&) {});
    test::FixedOfferPolicy policy;
    test::RecordingTransferLock lock;
    // The peer comes from a fixed public key, so its deviceId is the same in every Process and
    // across the simulated restart.
    core::channel::Peer peer = core::channel::Peer::fromPublicKey(crypto, std::array<std::uint8_t, 32>{7});
    core::protocol::message::Hello hello{"Phone", "android", "1.0", 65536, {ItemKind::File}};
};

TEST_F(InboundLedgerOnDiskTest, ATransferCutMidFileResumesAfterARestartAndPlacesIdenticalFiles) {
    const auto first = pattern(3000, 1);
    const auto second = pattern(11, 2);
    const Offer offer{test::transferId('c'),
                      {fileItem("one.bin", 3000, 1'000'000), fileItem("two.bin", 11, 2'000'000)}};
    {
        Process before(*this);
        auto transfer = accept(before, offer);
        EXPECT_TRUE(loop.run(transfer->held()).empty());
        // Only the first 1200 of 3000 bytes arrive before the connection is lost.
        send(*transfer, 0, 0, std::span(first).first(1200));
        loop.run(transfer->end(InboundOutcome::ConnectionLost{}));
    }

    // Ten minutes pass, 600,000 ms, before the restarted process sees the offer again.
    now += 10 * 60'000;
    Process after(*this);
    const auto lookup = loop.run(after.ledger.lookup(peer.deviceId(), offer));
    ASSERT_TRUE(std::holds_alternative<InboundLedger::Lookup::Resume>(lookup)) << toString(lookup);
    EXPECT_EQ(std::get<InboundLedger::Lookup::Resume>(lookup).record.heldBytes, 1200);

    auto transfer = accept(after, offer);
    // The resumed transfer reports item 0 as partly held: 1200 bytes, with the hash of exactly
    // those bytes.
    const std::vector<HeldItem> held{HeldPartial{0, 1200, hashOf(std::span(first).first(1200))}};
    EXPECT_EQ(loop.run(transfer->held()), held);
    // Sending resumes at offset 1200 with the remaining 1800 bytes.
    send(*transfer, 0, 1200, std::span(first).subspan(1200));
    loop.run(transfer->store(0));
    send(*transfer, 1, 0, second);
    loop.run(transfer->store(1));
    loop.run(transfer->end(InboundOutcome::Completed{}));

    EXPECT_EQ(readFile(destination + "/one.bin"), first);
    EXPECT_EQ(readFile(destination + "/two.bin"), second);
    // Once the transfer completes, no partial file is left behind.
    EXPECT_TRUE(partialFiles().empty());
    const auto record = loop.run(after.records.find(peer.deviceId(), offer.transferId));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, InboundRecord::State{InboundRecord::Completed{}});
    // Offered once more, it is answered as held whole and nothing is stored again.
    auto again = accept(after, offer);
    // Both items are reported as held.
    EXPECT_EQ(loop.run(again->held()).size(), 2u);
}

TEST_F(InboundLedgerOnDiskTest, ANewTransferTakesOverThePartialFileOfAnEarlierOne) {
    const auto content = pattern(2000, 3);
    const OfferItem big = fileItem("big.bin", 2000, 5'000'000);
    const Offer earlier{test::transferId('d'), {big}};
    // The later offer carries the same file as item 1, after a new small item at index 0.
    const Offer later{test::transferId('e'), {fileItem("note.bin", 4, 6'000'000), big}};
    Process process(*this);
    {
        auto transfer = accept(process, earlier);
        (void)loop.run(transfer->held());
        send(*transfer, 0, 0, std::span(content).first(800));
        loop.run(transfer->end(InboundOutcome::ConnectionLost{}));
    }

    auto transfer = accept(process, later);
    // The partial is found under its new position, index 1, with the 800 bytes the earlier
    // transfer held.
    const std::vector<HeldItem> held{HeldPartial{1, 800, hashOf(std::span(content).first(800))}};
    EXPECT_EQ(loop.run(transfer->held()), held);
    const auto earlierRecord = loop.run(process.records.find(peer.deviceId(), earlier.transferId));
    ASSERT_TRUE(earlierRecord);
    // The earlier record now holds no bytes, since its partial has moved to the later transfer.
    EXPECT_EQ(earlierRecord->heldBytes, 0);

    const auto note = pattern(4, 9);
    send(*transfer, 0, 0, note);
    loop.run(transfer->store(0));
    // The big file resumes at offset 800 within the later transfer.
    send(*transfer, 1, 800, std::span(content).subspan(800));
    loop.run(transfer->store(1));
    loop.run(transfer->end(InboundOutcome::Completed{}));
    EXPECT_EQ(readFile(destination + "/big.bin"), content);
    EXPECT_EQ(readFile(destination + "/note.bin"), note);
    EXPECT_TRUE(partialFiles().empty());
}

TEST_F(InboundLedgerOnDiskTest, ACancelledTransfersRecordIsWrittenAndItsFilesAreGone) {
    const auto content = pattern(500, 4);
    const Offer offer{test::transferId('f'), {fileItem("x.bin", 500, 1)}};
    Process process(*this);
    auto transfer = accept(process, offer);
    (void)loop.run(transfer->held());
    send(*transfer, 0, 0, std::span(content).first(100));
    // Cancelling removes the 100 bytes already stored, and the ledger then answers the same offer
    // as Cancelled.
    loop.run(transfer->end(InboundOutcome::Cancelled{false}));
    EXPECT_TRUE(partialFiles().empty());
    const auto lookup = loop.run(process.ledger.lookup(peer.deviceId(), offer));
    EXPECT_TRUE(std::holds_alternative<InboundLedger::Lookup::Cancelled>(lookup)) << toString(lookup);
}

}  // namespace
}  // namespace twn::shared::transfer::testing
