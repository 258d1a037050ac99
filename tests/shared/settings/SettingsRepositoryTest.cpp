/*
 * Tests SettingsRepository over the fixture base's document store. load publishes the settings
 * decoded from the stored JSON, cleaning out-of-range values without writing them back, and falls
 * back to the defaults with an undecodable document set aside. update applies a change, publishes
 * the result and writes only when the value differs, leaving fields at their defaults out of the
 * stored object. A failed write still publishes and marks the document unsaved, and a throwing
 * change leaves everything as it was.
 */
#include "shared/settings/SettingsRepository.hpp"
#include "support/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace twn::shared::settings::testing {
namespace {

const std::string NAME = "settings.json";

class SettingsRepositoryTest : public ::testing::Test, public test::StoreFixtureBase {
protected:
    // Puts the text under the settings name, loads it into the same repository and returns what
    // was published, so each case of a table reloads from scratch.
    Settings loaded(std::string_view stored) {
        documents.put(NAME, stored);
        loop.run(repository.load());
        return repository.settings().value();
    }
    void update(std::function<Settings(const Settings&)> change) { loop.run(repository.update(std::move(change))); }

    SettingsRepository repository{documents, writes};
};

TEST_F(SettingsRepositoryTest, NoDocumentGivesTheDefaults) {
    loop.run(repository.load());
    EXPECT_EQ(repository.settings().value(), Settings{});
    EXPECT_EQ(toString(Settings{}),
              "Settings(deviceName=null, receiving=true, knownDevicesOnly=false, mirrorNotificationsTo=null, "
              "showReceivedOnHome=true, blackBackground=false)");
    EXPECT_TRUE(documents.written.empty());
}

TEST_F(SettingsRepositoryTest, StoredValuesAreCleanedWhenRead) {
    struct Case {
        const char* name;
        std::string stored;
        std::optional<std::string> deviceName;
        bool mirrorKept;
    };
    // Thirty-two lower-case letters are kept as a mirror target; the cases show that 31 letters or
    // upper case drop it.
    const std::string valid(32, 'a');
    const Case cases[] = {
        {"spaces only", R"({"deviceName":"   "})", std::nullopt, false},
        {"70 letters", R"({"deviceName":")" + std::string(70, 'x') + "\"}", std::string(64, 'x'), false},
        {"valid mirror", R"({"mirrorNotificationsTo":")" + valid + "\"}", std::nullopt, true},
        {"upper-case mirror", R"({"mirrorNotificationsTo":")" + std::string(32, 'A') + "\"}", std::nullopt, false},
        {"short mirror", R"({"mirrorNotificationsTo":")" + std::string(31, 'a') + "\"}", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings settings = loaded(c.stored);
        EXPECT_EQ(settings.deviceName, c.deviceName);
        EXPECT_EQ(settings.mirrorNotificationsTo.has_value(), c.mirrorKept);
        // Cleaning happens only on the published value; the stored bytes stay exactly as they were
        // put.
        EXPECT_EQ(documents.text(NAME), c.stored);  // nothing is written back
    }
}

TEST_F(SettingsRepositoryTest, DefaultsAreStoredAsAnEmptyObject) {
    loop.run(repository.load());
    // The lambda takes Settings by value, which still converts to the std::function taking a const
    // reference.
    update([](Settings s) {
        s.receiving = false;
        s.deviceName = "Desk";
        return s;
    });
    // Only the two fields that differ from the defaults are stored, deviceName before receiving.
    EXPECT_EQ(documents.text(NAME), R"({"deviceName":"Desk","receiving":false})");
    update([](Settings s) {
        s.receiving = true;
        // A name of blanks is cleaned to none, so with receiving back to true every field is a
        // default again and the stored object becomes empty.
        s.deviceName = " \t ";
        return s;
    });
    EXPECT_EQ(documents.text(NAME), "{}");
    EXPECT_EQ(repository.settings().value(), Settings{});
}

TEST_F(SettingsRepositoryTest, AChangeThatKeepsTheValueWritesNothing) {
    loop.run(repository.load());
    // An identity change compares equal to the current value, so no write reaches the store.
    update([](const Settings& s) { return s; });
    EXPECT_TRUE(documents.written.empty());
}

TEST_F(SettingsRepositoryTest, AFailedSaveStillPublishesAndMarksTheDocumentUnsaved) {
    loop.run(repository.load());
    // Writes of this name now fail in the document store.
    documents.failingWrites.insert(NAME);
    update([](Settings s) {
        s.knownDevicesOnly = true;
        return s;
    });
    EXPECT_TRUE(repository.settings().value().knownDevicesOnly);
    EXPECT_EQ(writes.unsaved().value(), storage::DocumentWrites::Names{NAME});
    // The single failed write gives exactly one report.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SettingsRepositoryTest, AChangeThatThrowsChangesNothingAndReleasesTheLock) {
    loop.run(repository.load());
    // The exception reaches the caller; the update that follows succeeds only if the first one let
    // go of its lock.
    EXPECT_THROW(update([](const Settings&) -> Settings { throw std::runtime_error("no"); }), std::runtime_error);
    update([](Settings s) {
        s.blackBackground = true;
        return s;
    });
    EXPECT_TRUE(repository.settings().value().blackBackground);
}

TEST_F(SettingsRepositoryTest, AnUndecodableDocumentGivesTheDefaultsAndIsSetAside) {
    // An integer where a Boolean belongs makes the whole document undecodable, and its bytes are
    // copied under the .unreadable name.
    const Settings settings = loaded(R"({"receiving":1})");
    EXPECT_EQ(settings, Settings{});
    EXPECT_EQ(documents.text(NAME + ".unreadable"), R"({"receiving":1})");
}

}  // namespace
}  // namespace twn::shared::settings::testing
