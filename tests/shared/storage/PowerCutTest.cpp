// A power cut during a write that was not atomic would leave a document cut short. Whatever byte
// a document ends at, every store must start, set the broken bytes aside, and save again.
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "shared/transfer/HeldSends.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "shared/trust/TrustStore.hpp"
#include "support/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace twn::shared::storage::testing {
namespace {

using test::MemoryDocumentStore;
using test::TestLoop;

// One store under test. It holds the document name the store owns, a way to fill that document
// with several rows through the store, a way to start the store over existing bytes and make one
// change, and a check of whether bytes decode with the store's serializer.
struct Subject {
    std::string name;
    /// Writes a document of several rows through the store itself.
    std::function<void(TestLoop&, MemoryDocumentStore&, DocumentWrites&)> fill;
    /// Starts the store over the documents and makes one change.
    std::function<void(TestLoop&, MemoryDocumentStore&, DocumentWrites&)> startAndChange;
    // Only says whether bytes decode as a whole document. It is used both on the document after
    // the change and to tell whether a cut copy had to be set aside.
    std::function<bool(const Bytes&)> decodes;
};

template <class T>
std::function<bool(const Bytes&)> decoder(JsonSerializer<T> serializer) {
    // The serializer is captured by value, so the returned function stays usable after decoder
    // returns.
    return [serializer](const Bytes& bytes) { return decodeDocument(serializer, bytes).has_value(); };
}

// A fixed time used as the clock and as every record time, so the filled documents do not depend
// on when the test runs.
const std::int64_t NOW = 1'700'000'000'000;

std::vector<Subject> subjects() {
    // Static because the trust lambdas use it without capturing it, and they run after subjects()
    // has returned.
    static core::crypto::OpenSslCryptoProvider crypto;
    using history::Direction;
    using history::HistoryOutcome;
    std::vector<Subject> result;
    // The fill changes three settings, one of them a device name with non-ASCII bytes, so the
    // document has several fields for cuts to fall between.
    result.push_back({"settings.json",
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          settings::SettingsRepository repository(documents, writes);
                          loop.run(repository.load());
                          loop.run(repository.update([](settings::Settings s) {
                              s.deviceName = "Desk \xC3\xA9";
                              s.receiving = false;
                              s.mirrorNotificationsTo = test::deviceId('c');
                              return s;
                          }));
                      },
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          settings::SettingsRepository repository(documents, writes);
                          loop.run(repository.load());
                          loop.run(repository.update([](settings::Settings s) {
                              // Flipping the flag makes the change differ from whatever was
                              // loaded, whether defaults or the filled values.
                              s.blackBackground = !s.blackBackground;
                              return s;
                          }));
                      },
                      decoder(settings::SettingsRepository::serializer())});
    // Three completed records give a document of several rows, so cuts land inside, between and
    // after rows.
    result.push_back({"history.json",
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          history::TransferHistory history(
                              documents, [] { return NOW; }, writes);
                          loop.run(history.load());
                          for (char t : {'1', '2', '3'}) {
                              loop.run(history.record(Direction::Sent, test::deviceId('a'), "Phone", test::fileOffer(t),
                                                      HistoryOutcome::Completed, NOW));
                          }
                      },
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          history::TransferHistory history(
                              documents, [] { return NOW; }, writes);
                          loop.run(history.load());
                          loop.run(history.record(Direction::Received, test::deviceId('b'), "Tab", test::fileOffer('9'),
                                                  HistoryOutcome::Paused, NOW));
                      },
                      decoder(history::TransferHistory::serializer())});
    result.push_back({"trusted-devices.json",
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          trust::DocumentTrustedDeviceStore store(documents, crypto, writes);
                          trust::TrustStore trust(
                              store, [] { return NOW; }, nullptr);
                          loop.run(trust.load());
                          for (std::uint8_t seed = 1; seed <= 2; ++seed) {
                              // A 32-byte private key of one repeated seed gives a fixed public
                              // key, and the device id is taken from that key's SHA-256 digest.
                              // Two seeds give two devices, each confirmed and marked verified.
                              const std::vector<std::uint8_t> privateKey(32, seed);
                              const auto key = crypto.x25519PublicKey(privateKey);
                              const std::vector<std::uint8_t> publicKey(key.begin(), key.end());
                              const auto id =
                                  core::protocol::DeviceId::fromDigest(core::crypto::sha256(crypto, publicKey));
                              loop.run(trust.confirmForSending(id, publicKey, "Device"));
                              (void)loop.run(trust.markVerified(id));
                          }
                      },
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          trust::DocumentTrustedDeviceStore store(documents, crypto, writes);
                          trust::TrustStore trust(
                              store, [] { return NOW; }, nullptr);
                          loop.run(trust.load());
                          // A third seed gives a device that is not among the filled ones, so
                          // remember adds a new row.
                          const std::vector<std::uint8_t> privateKey(32, 9);
                          const auto key = crypto.x25519PublicKey(privateKey);
                          const std::vector<std::uint8_t> publicKey(key.begin(), key.end());
                          const auto id = core::protocol::DeviceId::fromDigest(core::crypto::sha256(crypto, publicKey));
                          loop.run(trust.remember(id, publicKey, "New"));
                      },
                      decoder(trust::DocumentTrustedDeviceStore::serializer())});
    // Two in-progress records for the same device, one per file offer.
    result.push_back({"inbound-transfers.json",
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          transfer::DocumentInboundRecordStore store(documents, writes);
                          for (char t : {'1', '2'}) {
                              loop.run(store.save(core::admission::InboundRecord{
                                  test::deviceId('a'), test::fileOffer(t), core::admission::InboundRecord::InProgress{},
                                  NOW, 2, true, false, NOW}));
                          }
                      },
                      [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
                          transfer::DocumentInboundRecordStore store(documents, writes);
                          (void)loop.run(store.all());
                          // After reading the records, saves one completed record for another
                          // device as the change.
                          loop.run(store.save(core::admission::InboundRecord{
                              test::deviceId('b'), test::fileOffer('9'), core::admission::InboundRecord::Completed{},
                              NOW, 0, false, false, std::nullopt}));
                      },
                      decoder(transfer::DocumentInboundRecordStore::serializer())});
    result.push_back(
        {"held-sends.json",
         [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
             // Two held sends, one per transfer id, all to the same device.
             transfer::HeldSends held(
                 documents, [] { return NOW; }, writes);
             (void)loop.run(held.load());
             for (char t : {'1', '2'}) {
                 loop.run(held.note(test::transferId(t),
                                    transfer::HeldSends::Held{test::deviceId('a'), "Phone", test::fileOffer(t), NOW}));
             }
         },
         [](TestLoop& loop, MemoryDocumentStore& documents, DocumentWrites& writes) {
             transfer::HeldSends held(
                 documents, [] { return NOW; }, writes);
             (void)loop.run(held.load());
             // A new transfer id, so the change adds a row rather than replacing one.
             loop.run(held.note(test::transferId('9'),
                                transfer::HeldSends::Held{test::deviceId('b'), "Tab", test::fileOffer('9'), NOW}));
         },
         decoder(transfer::HeldSends::serializer())});
    return result;
}

// For each store, fills a document once, then for every shorter prefix of it starts the store over
// that prefix and makes one change.
TEST(PowerCutTest, EveryStoreStartsAndSavesWhereverItsDocumentWasCutShort) {
    for (const auto& subject : subjects()) {
        SCOPED_TRACE(subject.name);
        TestLoop loop;
        MemoryDocumentStore full;
        // The fill's writes need no reports; only the cut runs count them.
        DocumentWrites fillWrites(nullptr);
        subject.fill(loop, full, fillWrites);
        // at throws if the fill wrote nothing under the subject's name, which fails the test.
        const Bytes whole = full.files.at(subject.name);
        // A fill that does not decode would make every cut meaningless, so the test stops here.
        ASSERT_TRUE(subject.decodes(whole));
        // Every length from zero bytes up to one byte short: a document of N bytes gives N starts,
        // each over a fresh store.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            SCOPED_TRACE(cut);
            MemoryDocumentStore documents;
            // The cast is needed because iterator arithmetic takes a signed difference.
            const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            documents.files[subject.name] = truncated;
            int reports = 0;
            DocumentWrites writes([&](std::exception_ptr) { ++reports; });
            subject.startAndChange(loop, documents, writes);
            // A cut document must not be reported as a failure, must leave nothing unsaved, and
            // the change must leave a document that decodes.
            EXPECT_EQ(reports, 0);
            EXPECT_TRUE(writes.unsaved().value().empty());
            EXPECT_TRUE(subject.decodes(documents.files.at(subject.name)));
            // A prefix that still decodes needs no copy set aside, so the .unreadable copy is
            // checked only when decoding fails. at throws if that copy is missing, which fails the
            // test.
            if (!subject.decodes(truncated)) {
                EXPECT_EQ(documents.files.at(subject.name + ".unreadable"), truncated);
            }
            // Returns from the whole test at the first failing cut, skipping the remaining cuts
            // and subjects, so one broken store does not print a failure per prefix.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace twn::shared::storage::testing
