/*
 * Checks the store of trusted devices kept in "trusted-devices.json", and the layered store built
 * over two such stores. Tests seed document text, load it, and compare either the devices returned
 * or the exact text a save writes back. The fixture's row() builds that text, so expected and
 * written text must match byte for byte. Loading never writes. Rows that fail their checks are
 * dropped from the result but stay in the document until a save rewrites it.
 */
#include "TrustFixture.hpp"
#include "shared/trust/LayeredTrustedDeviceStore.hpp"

namespace twn::shared::trust::testing {
namespace {

const std::string NAME = "trusted-devices.json";

class DocumentTrustedDeviceStoreTest : public TrustFixture {
protected:
    // Seeds the document and then loads it through the fixture's store.
    std::vector<TrustedDevice> loadFrom(const std::string& text) {
        documents.put(NAME, text);
        return loop.run(store.load());
    }

    DocumentTrustedDeviceStore store{documents, crypto, writes};
};

TEST_F(DocumentTrustedDeviceStoreTest, RowsThatFailTheirChecksAreDroppedAndTheRestLoad) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    std::string upperId = row(a);
    // Swaps the 32 id characters in the row for an uppercase copy of the same id.
    upperId.replace(upperId.find(a.id.hex()), 32, [&] {
        std::string hex = a.id.hex();
        for (char& c : hex) c = static_cast<char>(std::toupper(c));
        return hex;
    }());
    const std::string shortKey = R"({"id":")" + a.id.hex() + R"(","publicKey":")" + a.keyHex.substr(0, 62) +
                                 R"(","givenName":"P","firstSeen":1,"lastSeen":2})";
    const std::string notHex = R"({"id":")" + a.id.hex() + R"(","publicKey":")" + a.keyHex.substr(0, 62) +
                               R"(zz","givenName":"P","firstSeen":1,"lastSeen":2})";
    const std::string otherKey = R"({"id":")" + a.id.hex() + R"(","publicKey":")" + b.keyHex +
                                 R"(","givenName":"P","firstSeen":1,"lastSeen":2})";
    // An uppercase id, a 62-character key, a key with non-hex characters and another device's key
    // under this id are each rejected. Only b's row loads.
    const std::string text = "[" + upperId + "," + shortKey + "," + notHex + "," + otherKey + "," + row(b) + "]";
    const auto devices = loadFrom(text);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, b.id);
    // The rejected rows stay in the document and nothing is written.
    EXPECT_EQ(documents.text(NAME), text);
    EXPECT_TRUE(documents.written.empty());
}

TEST_F(DocumentTrustedDeviceStoreTest, ABlockedOrUnverifiedRowLosesPermissionsItMayNotHave) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    // Device a is blocked and verified, with every permission set. Device b is unverified, with
    // the same permissions set.
    const auto devices = loadFrom(
        "[" +
        row(a,
            R"(,"blocked":true,"verified":true,"confirmedForSending":true,"acceptAutomatically":true,"showNotifications":true)") +
        "," + row(b, R"(,"acceptAutomatically":true,"showNotifications":true,"confirmedForSending":true)") + "]");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0].blocked);
    EXPECT_TRUE(devices[0].verified);
    // A blocked device keeps verified but loses sending confirmation, automatic acceptance and
    // notifications.
    EXPECT_FALSE(devices[0].confirmedForSending || devices[0].acceptAutomatically || devices[0].showNotifications);
    EXPECT_FALSE(devices[1].acceptAutomatically || devices[1].showNotifications);
    // An unverified device loses automatic acceptance and notifications but keeps
    // confirmedForSending.
    EXPECT_TRUE(devices[1].confirmedForSending);
    loop.run(store.save(devices[1]));
    // The rewrite stores the reduced permissions with defaults left out, and verified is written
    // before blocked.
    EXPECT_EQ(documents.text(NAME), "[" + row(a, R"(,"verified":true,"blocked":true)") + "," +
                                        row(b, R"(,"confirmedForSending":true)") + "]");
}

TEST_F(DocumentTrustedDeviceStoreTest, PlatformWordsOutsideTheRuleReadAsNone) {
    const Keyed a = device(1);
    // Kept: a lowercase word and sixteen lowercase letters. Read as none: a capital letter, a
    // digit, an empty word, seventeen letters and a space.
    const std::pair<std::string, bool> cases[] = {{"macos", true},
                                                  {"Linux", false},
                                                  {"ios2", false},
                                                  {"", false},
                                                  {std::string(16, 'a'), true},
                                                  {std::string(17, 'a'), false},
                                                  {"mac os", false}};
    for (const auto& [word, kept] : cases) {
        SCOPED_TRACE(word);
        // A fresh store for each case, so an earlier load cannot carry over.
        DocumentTrustedDeviceStore fresh{documents, crypto, writes};
        documents.put(NAME, "[" + row(a, R"(,"platform":")" + word + "\"") + "]");
        const auto devices = loop.run(fresh.load());
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].platform, kept ? std::optional(word) : std::nullopt);
    }
}

TEST_F(DocumentTrustedDeviceStoreTest, DuplicateIdsKeepTheFirstPositionWithTheLaterValues) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    // The two rows for a collapse into one at the first position, carrying the later name.
    const auto devices = loadFrom("[" + row(a, "", "Old") + "," + row(b) + "," + row(a, "", "New") + "]");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].givenName, "New");
    EXPECT_EQ(devices[1].id, b.id);
}

TEST_F(DocumentTrustedDeviceStoreTest, SaveAppendsANewDeviceAndDeleteOfAnUnknownIdWritesNothing) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    const auto devices = loadFrom("[" + row(a) + "]");
    // Removing an id the document lacks writes nothing.
    loop.run(store.remove(b.id));
    EXPECT_TRUE(documents.written.empty());
    TrustedDevice added = devices[0];
    added.id = b.id;
    added.publicKeyHex = b.keyHex;
    loop.run(store.save(added));
    // A new id is appended after the existing rows.
    EXPECT_EQ(documents.text(NAME), "[" + row(a) + "," + row(b) + "]");
    loop.run(store.remove(a.id));
    EXPECT_EQ(documents.text(NAME), "[" + row(b) + "]");
}

// store is the base layer and own is the layer that takes changes. A device in own replaces the
// base device with the same id at the base's position. Devices only in own follow the base
// devices.
TEST_F(DocumentTrustedDeviceStoreTest, LayeredStoreReadsBothLayersAndWritesOnlyItsOwn) {
    test::MemoryDocumentStore records;
    DocumentTrustedDeviceStore own{records, crypto, writes};
    LayeredTrustedDeviceStore layered{store, own};
    const Keyed a = device(1);
    const Keyed b = device(2);
    const Keyed c = device(3);
    documents.put(NAME, "[" + row(a, "", "BaseA") + "," + row(b, "", "BaseB") + "]");
    records.put(NAME, "[" + row(c, "", "OwnC") + "," + row(b, "", "OwnB") + "]");
    auto names = [&] {
        std::vector<std::string> result;
        for (const auto& d : loop.run(layered.load())) result.push_back(d.givenName);
        return result;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"BaseA", "OwnB", "OwnC"}));
    // Removing b deletes it only from own, so the base's BaseB shows again. The base document is
    // never written, and own is written exactly once.
    loop.run(layered.remove(b.id));
    EXPECT_EQ(names(), (std::vector<std::string>{"BaseA", "BaseB", "OwnC"}));
    EXPECT_TRUE(documents.written.empty());
    EXPECT_EQ(records.written.size(), 1u);
}

}  // namespace
}  // namespace twn::shared::trust::testing
