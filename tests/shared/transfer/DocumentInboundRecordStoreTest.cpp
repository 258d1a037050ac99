/*
 * Checks the store of inbound transfer records kept in "inbound-transfers.json". Each test either
 * seeds the document with hand-built rows or saves through the store, then reads back with all()
 * or compares the exact text written. The fixture loop runs each awaitable to completion.
 * documents.written logs every write, so a test can tell a rewrite from no write at all. row() and
 * quotedOffer() build text in the store's own field order, so expected and written text must match
 * byte for byte, including which default fields are left out.
 */
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "shared/transfer/StoredOffer.hpp"
#include "support/StoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace twn::shared::transfer::testing {
namespace {

using core::admission::InboundRecord;
using core::protocol::message::ErrorCode;
using test::deviceId;
using test::fileOffer;

// The one document the store reads and rewrites; tests both seed it and inspect it under this
// name.
const std::string NAME = "inbound-transfers.json";

/// The offer as it stands inside a row: a JSON string holding the wire text.
std::string quotedOffer(char transfer) {
    return storage::Json(storedOfferText(fileOffer(transfer))).dump();
}

// The fields follow the store's order with lastActivity fixed at 5 to match record(). extra goes
// just before the closing brace, so it must start with a comma.
std::string row(const std::string& sender, const std::string& offer, const std::string& state,
                const std::string& extra = "") {
    return R"({"sender":")" + sender + R"(","offer":)" + offer + R"(,"state":")" + state + R"(","lastActivity":5)" +
           extra + "}";
}

class DocumentInboundRecordStoreTest : public ::testing::Test, public test::StoreFixtureBase {
protected:
    std::vector<InboundRecord> all() { return loop.run(store.all()); }
    // Every pause field is left at its default, so saving this record writes exactly the fields
    // that row() builds.
    InboundRecord record(char sender, char transfer) const {
        return InboundRecord{deviceId(sender), fileOffer(transfer), InboundRecord::InProgress{}, 5, 0, false, false,
                             std::nullopt};
    }

    DocumentInboundRecordStore store{documents, writes};
};

TEST_F(DocumentInboundRecordStoreTest, NoDocumentStartsEmptyAndTheFirstSaveCreatesOneRow) {
    EXPECT_TRUE(all().empty());
    EXPECT_TRUE(documents.written.empty());
    // The saved row has no heldBytes or pause fields because record() leaves them at their
    // defaults.
    loop.run(store.save(record('a', '1')));
    EXPECT_EQ(documents.text(NAME), "[" + row(std::string(32, 'a'), quotedOffer('1'), "inProgress") + "]");
}

TEST_F(DocumentInboundRecordStoreTest, RowsThatFailTheirChecksAreDroppedAndVanishAtTheNextRewrite) {
    const std::string a(32, 'a');
    const std::string accept = storage::Json(R"({"type":"accept","items":[]})").dump();
    // Five rows are rejected: an uppercase sender, a 31-character sender, an offer that is not
    // JSON, an accept message in place of an offer, and the capitalised state "Completed". Only
    // the row with state "completed" survives.
    documents.put(NAME, "[" + row(std::string(32, 'A'), quotedOffer('1'), "inProgress") + "," +
                            row(std::string(31, 'a'), quotedOffer('2'), "inProgress") + "," +
                            row(a, "\"{not json\"", "inProgress") + "," + row(a, accept, "inProgress") + "," +
                            row(a, quotedOffer('3'), "Completed") + "," + row(a, quotedOffer('4'), "completed") + "]");
    const auto records = all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].transferId(), test::transferId('4'));
    EXPECT_EQ(records[0].state, InboundRecord::State(InboundRecord::Completed{}));
    // Dropping rows while reading writes nothing. The bad rows vanish only when a later save
    // rewrites the whole document.
    EXPECT_TRUE(documents.written.empty());
    loop.run(store.save(record('b', '5')));
    EXPECT_EQ(documents.text(NAME), "[" + row(a, quotedOffer('4'), "completed") + "," +
                                        row(std::string(32, 'b'), quotedOffer('5'), "inProgress") + "]");
}

TEST_F(DocumentInboundRecordStoreTest, FailedRowsReadTheConstantNameAndAnythingElseAsInternal) {
    const std::string a(32, 'a');
    // Only the enum's constant name, "InvalidMessage", is read back as that code. The lowercase
    // "invalid_message" and a missing code both read as Internal, and an errorCode on a cancelled
    // row is ignored.
    documents.put(NAME, "[" + row(a, quotedOffer('1'), "failed", R"(,"errorCode":"invalid_message")") + "," +
                            row(a, quotedOffer('2'), "failed", R"(,"errorCode":"InvalidMessage")") + "," +
                            row(a, quotedOffer('3'), "failed") + "," +
                            row(a, quotedOffer('4'), "cancelled", R"(,"errorCode":"Storage")") + "]");
    const auto records = all();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].state, InboundRecord::State(InboundRecord::Failed{ErrorCode::Internal}));
    EXPECT_EQ(records[1].state, InboundRecord::State(InboundRecord::Failed{ErrorCode::InvalidMessage}));
    EXPECT_EQ(records[2].state, InboundRecord::State(InboundRecord::Failed{ErrorCode::Internal}));
    EXPECT_EQ(records[3].state, InboundRecord::State(InboundRecord::Cancelled{}));
    InboundRecord failed = record('b', '5');
    failed.state = InboundRecord::Failed{ErrorCode::SourceChanged};
    // toRow writes the constant name, the same form the reader accepts.
    EXPECT_EQ(DocumentInboundRecordStore::toRow(failed).errorCode, std::optional<std::string>("SourceChanged"));
}

TEST_F(DocumentInboundRecordStoreTest, DefaultsAreLeftOutAndEveryFieldComesBackAsSaved) {
    const std::string a(32, 'a');
    documents.put(NAME, "[" + row(a, quotedOffer('1'), "inProgress") + "]");
    EXPECT_EQ(all()[0], record('a', '1'));
    InboundRecord paused = record('a', '2');
    paused.heldBytes = 7;
    paused.pausedHere = true;
    paused.pausedBySender = true;
    // A negative pausedSince is saved and read back unchanged.
    paused.pausedSince = -3;
    loop.run(store.save(paused));
    // A second store over the same documents shows the values come from the document, not from the
    // first store's memory.
    DocumentInboundRecordStore reread{documents, writes};
    EXPECT_EQ(loop.run(reread.all()), (std::vector<InboundRecord>{record('a', '1'), paused}));
    // The non-default fields appear in this order at the end of the row.
    EXPECT_NE(documents.text(NAME)->find(R"("heldBytes":7,"pausedHere":true,"pausedBySender":true,"pausedSince":-3})"),
              std::string::npos);
}

// The second row lacks lastActivity, and this fails the whole document rather than dropping one
// row. The text is copied to NAME + ".unreadable", the name is reported through
// writes.unreadable(), and all() returns nothing.
TEST_F(DocumentInboundRecordStoreTest, ARowWithoutLastActivitySetsTheWholeDocumentAside) {
    const std::string text = "[" + row(std::string(32, 'a'), quotedOffer('1'), "inProgress") + R"(,{"sender":")" +
                             std::string(32, 'b') + R"(","offer":)" + quotedOffer('2') + R"(,"state":"inProgress"}])";
    documents.put(NAME, text);
    EXPECT_TRUE(all().empty());
    EXPECT_EQ(documents.text(NAME + ".unreadable"), text);
    EXPECT_EQ(writes.unreadable().value(), storage::DocumentWrites::Names{NAME});
}

TEST_F(DocumentInboundRecordStoreTest, DuplicateKeysCollapseToTheFirstPositionWithTheLaterRecord) {
    const std::string a(32, 'a');
    // Rows one and three share the key (sender a, transfer 1). The result keeps the first row's
    // position but takes the third row's completed state.
    documents.put(NAME, "[" + row(a, quotedOffer('1'), "inProgress") + "," + row(a, quotedOffer('2'), "inProgress") +
                            "," + row(a, quotedOffer('1'), "completed") + "]");
    const auto records = all();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].state, InboundRecord::State(InboundRecord::Completed{}));
    // Saving forces a rewrite, which shows that the collapsed form is what gets written.
    loop.run(store.save(records[1]));
    EXPECT_EQ(documents.text(NAME),
              "[" + row(a, quotedOffer('1'), "completed") + "," + row(a, quotedOffer('2'), "inProgress") + "]");
}

// Saving an existing key replaces the row in place. Removing a key the document lacks writes
// nothing. A key that was removed and then saved again is appended at the end.
TEST_F(DocumentInboundRecordStoreTest, SaveKeepsThePositionAndRemovingAnAbsentKeyWritesNothing) {
    loop.run(store.save(record('a', '1')));
    loop.run(store.save(record('a', '2')));
    InboundRecord done = record('a', '1');
    done.state = InboundRecord::Completed{};
    loop.run(store.save(done));
    EXPECT_EQ(all()[0], done);
    const auto writesBefore = documents.written.size();
    loop.run(store.remove(deviceId('b'), test::transferId('1')));
    EXPECT_EQ(documents.written.size(), writesBefore);
    loop.run(store.remove(deviceId('a'), test::transferId('1')));
    EXPECT_EQ(loop.run(store.find(deviceId('a'), test::transferId('1'))), std::nullopt);
    loop.run(store.save(done));
    EXPECT_EQ(all()[1], done);  // a removed key comes back at the end
}

}  // namespace
}  // namespace twn::shared::transfer::testing
