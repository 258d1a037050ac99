/*
 * Tests how a desktop start finds and keeps the store of the device identity. `chosenStore` reads
 * the record file "identity-store" in a data folder, or on a first start calls a probe, and gives
 * a store that `loadOrCreateIdentity` then reads from or fills. Each case builds its folders, runs
 * the start on the fixture's TestLoop with the one-thread pool, and compares the folder's entries
 * before and after through `contentsOf`, so any stray write shows. `FakeKeyring` stands in for the
 * Secret Service through a `State` that the test also holds, which lets it count writes and make
 * reads or writes fail. `Probe` counts how often the keyring was asked about.
 */
#include "shared/desktop/IdentityChoice.hpp"

#include "shared/desktop/FileMode.hpp"

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include "core/channel/DeviceIdentity.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {
namespace {

using Kind = IdentityChoice::Kind;
using files::PosixFiles;
using identity::IdentityResult;
using identity::KeptSecretStore;
using Trouble = identity::SecretTrouble;
using ::testing::HasSubstr;

/// What a folder holds, entry by entry: a link's target, a file's mode and bytes, a folder or a FIFO.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
    // Keys are bare entry names, not full paths, so maps taken from two folders compare by name. A
    // file's mode is masked to its permission bits and printed in decimal, so 0600 reads as "384".
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        std::string facts;
        // The link test comes first because `is_directory` and `is_fifo` follow links: a link to a
        // folder, or a dangling one, is reported as a link and never followed.
        if (entry.is_symlink()) {
            facts = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            facts = "folder";
        } else if (entry.is_fifo()) {
            facts = "FIFO";
        } else {
            facts = "file " + std::to_string(modeOf(path) & 0777) + " " + PosixFiles::readAll(path);
        }
        contents[entry.path().filename().string()] = facts;
    }
    return contents;
}

/// A probe that answers `answer` and counts how often it was asked.
struct Probe {
    bool answer = false;
    int asked = 0;
    // The lambda captures `this`, so the Probe must outlive every call of the function it gave
    // out.
    IdentityChoice::Probe function() {
        return [this] {
            ++asked;
            return answer;
        };
    }
};

class IdentityChoiceTest : public ::testing::Test {
protected:
    // Joining in the body waits for whatever was posted to the one-thread pool before any member,
    // the temp folders among them, is destroyed.
    ~IdentityChoiceTest() override { pool.join(); }

    [[nodiscard]] std::string record() const { return record(data); }
    // The static form reads the record in any folder; the other one reads it in the fixture's
    // `data`.
    [[nodiscard]] static std::string record(const test::TempFolder& folder) {
        return PosixFiles::readAll(folder / "identity-store");
    }

    test::TempFolder data;
    test::TempFolder root;
    test::TestLoop loop;
    asio::thread_pool pool{1};
    core::crypto::OpenSslCryptoProvider crypto;
};

/// A keyring that stands in for the Secret Service: it keeps what it is given, or fails as told.
class FakeKeyring final : public identity::SecretStore {
public:
    // One State is shared by the test and every FakeKeyring made from it. Stores built one after
    // another in a case therefore see the same held secret and add to the same write count.
    struct State {
        std::optional<std::vector<std::uint8_t>> held;
        /// A read fails with this (a keyring that stays locked, a service that went).
        std::optional<std::string> readFails;
        /// A write fails with this (a dismissed prompt, a collection that stays locked).
        std::optional<std::string> writeFails;
        int writes = 0;
    };
    explicit FakeKeyring(std::shared_ptr<State> state) : state_(std::move(state)) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        // A set `readFails` wins even when a secret is held.
        if (state_->readFails) throw identity::SecretStoreException(*state_->readFails);
        if (!state_->held) co_return std::nullopt;
        co_return core::crypto::SecretBytes::copyOf(*state_->held);
    }
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override {
        // The count goes up before the failure check, so a failed write is counted too. A test
        // expecting 0 writes proves that no write was even tried.
        ++state_->writes;
        if (state_->writeFails) throw identity::SecretStoreException(*state_->writeFails);
        state_->held.emplace(secret.begin(), secret.end());
        co_return;
    }
    // Reports itself as a keyring place, with a description in place of a path.
    [[nodiscard]] identity::SecretPlace place() const override { return {true, "the fake keyring"}; }

private:
    std::shared_ptr<State> state_;
};

/// Every way a start finds the identity's store, and what it leaves there. A new identity is made
/// only where none was ever made; one that was made and cannot be found is missing, and nothing is
/// written in its place.
TEST_F(IdentityChoiceTest, AStartMakesAnIdentityOnlyWhereNoneWasEverMade) {
    // Each value is what sits at the data folder's "identity.key" before the start under test.
    // `MadeByTheSettingThenMoved` is built by a start of its own.
    enum class Key { None, Present, WrongSize, DanglingLink, LinkToKey, Fifo, Folder, MadeByTheSettingThenMoved };
    enum class Outcome { Created, Read, Missing, NotAKey };
    struct Case {
        const char* name;
        std::optional<std::string> record;
        Key key;
        bool keyringHolds;
        Outcome expected;
        /// The user's setting lets the identity live in the keyring.
        bool keyringSetting = true;
    };
    // Only the last case turns the keyring setting off; every other case uses the default true.
    const Case cases[] = {
        {"nothing recorded, nothing stored", std::nullopt, Key::None, false, Outcome::Created},
        {"recorded file, key present", "file\n", Key::Present, false, Outcome::Read},
        {"recorded file, key behind a link", "file\n", Key::LinkToKey, false, Outcome::Read},
        {"recorded file, key missing", "file\n", Key::None, false, Outcome::Missing},
        {"recorded file, a link to a disk that is not mounted", "file\n", Key::DanglingLink, false, Outcome::Missing},
        {"nothing recorded, a link to a disk that is not mounted", std::nullopt, Key::DanglingLink, false,
         Outcome::Missing},
        {"recorded keyring, item present", "secret-service\n", Key::None, true, Outcome::Read},
        {"recorded keyring, no item", "secret-service\n", Key::None, false, Outcome::Missing},
        {"recorded file, a key of the wrong size", "file\n", Key::WrongSize, false, Outcome::NotAKey},
        // Opened without waiting for a writer, and no key whatever it would give.
        {"recorded file, a FIFO at the key's place", "file\n", Key::Fifo, false, Outcome::NotAKey},
        {"nothing recorded, a FIFO at the key's place", std::nullopt, Key::Fifo, false, Outcome::NotAKey},
        {"recorded file, a folder at the key's place", "file\n", Key::Folder, false, Outcome::NotAKey},
        {"the setting moved a keyring's identity into the file, and the file went", "secret-service\n",
         Key::MadeByTheSettingThenMoved, false, Outcome::Missing, false},
    };
    // One identity serves every case. Its private key bytes, held as a string, are what a present
    // key file or a keyring item holds.
    const auto existing = core::channel::DeviceIdentity::generate(crypto);
    const std::string existingKey(existing.privateKey.begin(), existing.privateKey.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case. `elsewhere` lies outside the data folder and is where every
        // link points.
        test::TempFolder folder;
        test::TempFolder elsewhere;
        const std::string keyFile = folder / "identity.key";
        // A case without a record leaves the folder looking like a first start.
        if (c.record) PosixFiles::writeText(folder / "identity-store", *c.record);
        switch (c.key) {
            case Key::None:
                break;
            case Key::Present:
                PosixFiles::writeText(keyFile, existingKey);
                break;
            case Key::WrongSize:
                // One byte short, so it is not a key.
                PosixFiles::writeText(keyFile, existingKey.substr(1));
                break;
            case Key::DanglingLink:
                // `elsewhere/usb` is never made, so the link dangles, like a link to a disk that
                // is not mounted.
                ASSERT_EQ(::symlink((elsewhere / "usb/identity.key").c_str(), keyFile.c_str()), 0);
                break;
            case Key::LinkToKey:
                PosixFiles::writeText(elsewhere / "identity.key", existingKey);
                ASSERT_EQ(::symlink((elsewhere / "identity.key").c_str(), keyFile.c_str()), 0);
                break;
            case Key::Fifo:
                ASSERT_EQ(::mkfifo(keyFile.c_str(), 0600), 0);
                break;
            case Key::Folder:
                ASSERT_EQ(::mkdir(keyFile.c_str(), 0700), 0);
                break;
            // The record already names the keyring (written above), but the setting `{.keyring =
            // false}` gives a file store with no keyring maker. That start makes the key file, and
            // renaming it out of the folder leaves a data folder in which a key was made and then
            // went.
            case Key::MadeByTheSettingThenMoved: {
                Probe asked{true};
                auto moving =
                    IdentityChoice::chosenStore(folder.path(), pool, asked.function(), {}, {.keyring = false});
                const IdentityResult made = loop.run(identity::loadOrCreateIdentity(crypto, *moving));
                ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
                ASSERT_EQ(::rename(keyFile.c_str(), (elsewhere / "moved.key").c_str()), 0);
                break;
            }
        }
        auto keyring = std::make_shared<FakeKeyring::State>();
        if (c.keyringHolds) keyring->held.emplace(existingKey.begin(), existingKey.end());
        // Snapshots taken after setup and before the start, so that any later change shows in the
        // comparisons below.
        const auto before = contentsOf(folder.path());
        const auto beforeElsewhere = contentsOf(elsewhere.path());

        // The probe answers no. In cases that would make a new identity, a start that asked it
        // chooses the file.
        Probe probe{false};
        auto store = IdentityChoice::chosenStore(folder.path(), pool, probe.function(),
                                                 [keyring] { return std::make_unique<FakeKeyring>(keyring); },
                                                 {.keyring = c.keyringSetting});
        // The start under test.
        const IdentityResult result = loop.run(identity::loadOrCreateIdentity(crypto, *store));

        auto after = contentsOf(folder.path());
        // This holds for every case, the link cases among them.
        EXPECT_EQ(contentsOf(elsewhere.path()), beforeElsewhere) << "where a link leads is never written";
        // No case may write to the keyring, even where a keyring is recorded and its item is
        // missing.
        EXPECT_EQ(keyring->writes, 0);
        switch (c.expected) {
            case Outcome::Created: {
                ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(result)) << toString(result);
                EXPECT_TRUE(std::get<IdentityResult::Ready>(result).created);
                EXPECT_EQ(record(folder), "file\n");
                EXPECT_EQ(modeOf(keyFile) & 0777, 0600u);
                // A new key is 32 bytes long and readable by its owner only (0600).
                EXPECT_EQ(PosixFiles::examine(keyFile)->size, 32);
                EXPECT_EQ(after.size(), 2u) << "no leftover beside the key and the record";
                // `continue` skips the before/after comparison at the end, which a made key and a
                // new record would fail. The count of 2 checks instead that nothing else was
                // added.
                continue;
            }
            case Outcome::Read:
                ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(result)) << toString(result);
                EXPECT_FALSE(std::get<IdentityResult::Ready>(result).created);
                // The key found gives the same device as the one generated above.
                EXPECT_EQ(std::get<IdentityResult::Ready>(result).identity.deviceId(), existing.identity.deviceId());
                break;
            case Outcome::Missing:
            case Outcome::NotAKey: {
                ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result)) << toString(result);
                const auto& cause = std::get<IdentityResult::Unavailable>(result).cause;
                // `kindOf` takes an exception_ptr, so the stored cause is wrapped in one; a result
                // without a cause passes an empty pointer.
                const Trouble trouble = identity::SecretStoreException::kindOf(cause ? std::make_exception_ptr(*cause)
                                                                                     : std::exception_ptr());
                EXPECT_EQ(trouble, c.expected == Outcome::Missing ? Trouble::Missing : Trouble::NotAKey)
                    << (cause ? cause->what() : "no cause");
                break;
            }
        }
        // A link at the key's place is recorded as the key file it stands for; nothing else changes.
        const bool recordedNow = !c.record && c.key == Key::DanglingLink;
        if (recordedNow) after.erase("identity-store");
        EXPECT_EQ(after, before);
        if (recordedNow) {
            EXPECT_EQ(record(folder), "file\n");
        }
    }
}

/// What was set aside in `folder` from `name`: the entries named `name`, the kept-aside suffix and a
/// time, by what they hold.
std::vector<std::string> keptAsideOf(const std::string& folder, const std::string& name) {
    // Matching by prefix covers any time part after the suffix. The map from `contentsOf` gives
    // the entries in name order, and what is returned is each entry's description, not its name.
    std::vector<std::string> aside;
    for (const auto& [entry, facts] : contentsOf(folder)) {
        if (entry.starts_with(name + std::string(identity::FileSecretStore::KEPT_ASIDE_SUFFIX))) aside.push_back(facts);
    }
    return aside;
}

/// The user's word to start as a new device makes a new identity where the missing one was kept,
/// through a link rather than over it, and never replaces one that is there. Where what is there is
/// no key, it is renamed aside beside it, never deleted, and the new key takes its place.
TEST_F(IdentityChoiceTest, StartingAsANewDeviceMakesANewIdentityWhereTheMissingOneWasKept) {
    // Each value is what the start meets, where the user has said to start as a new device.
    enum class Place {
        File,
        LinkToFreeName,
        Keyring,
        KeyBack,
        WrongSize,
        Fifo,
        FolderNothingRecorded,
        LinkToWrongSize,
    };
    struct Case {
        const char* name;
        Place place;
        /// What was at the key's place (or where its link leads) is kept aside beside it.
        bool keptAside;
    };
    const auto existing = core::channel::DeviceIdentity::generate(crypto);
    const std::string existingKey(existing.privateKey.begin(), existing.privateKey.end());
    // One byte short of a real key.
    const std::string wrongSize = existingKey.substr(1);
    const Case cases[] = {
        {"the key file is missing", Place::File, false},
        {"a link to a free name", Place::LinkToFreeName, false},
        {"the keyring's item is missing", Place::Keyring, false},
        {"the key is back", Place::KeyBack, false},
        {"a key of the wrong size", Place::WrongSize, true},
        {"a FIFO at the key's place", Place::Fifo, true},
        {"a folder at the key's place, nothing recorded", Place::FolderNothingRecorded, true},
        {"a link to a key of the wrong size", Place::LinkToWrongSize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Place place = c.place;
        test::TempFolder folder;
        test::TempFolder elsewhere;
        const std::string keyFile = folder / "identity.key";
        // Every place but `FolderNothingRecorded` has a record. It names the keyring only for
        // `Keyring`.
        if (place != Place::FolderNothingRecorded) {
            PosixFiles::writeText(folder / "identity-store", place == Place::Keyring ? "secret-service\n" : "file\n");
        }
        switch (place) {
            case Place::LinkToFreeName:
                ASSERT_EQ(::symlink((elsewhere / "identity.key").c_str(), keyFile.c_str()), 0);
                break;
            case Place::KeyBack:
                PosixFiles::writeText(keyFile, existingKey);
                break;
            case Place::WrongSize:
                PosixFiles::writeText(keyFile, wrongSize);
                break;
            case Place::Fifo:
                ASSERT_EQ(::mkfifo(keyFile.c_str(), 0600), 0);
                break;
            case Place::FolderNothingRecorded:
                ASSERT_EQ(::mkdir(keyFile.c_str(), 0700), 0);
                break;
            case Place::LinkToWrongSize:
                PosixFiles::writeText(elsewhere / "identity.key", wrongSize);
                ASSERT_EQ(::symlink((elsewhere / "identity.key").c_str(), keyFile.c_str()), 0);
                break;
            case Place::File:
            case Place::Keyring:
                break;
        }
        // The new key is where the link leads, or at the key's place.
        const bool linked = place == Place::LinkToFreeName || place == Place::LinkToWrongSize;
        const std::string keyPlace = linked ? elsewhere / "identity.key" : keyFile;
        const std::string asideFolder = linked ? elsewhere.path() : folder.path();
        // Taken before the start, so the entry kept aside can be compared with what was there.
        const auto before = contentsOf(asideFolder);
        auto keyring = std::make_shared<FakeKeyring::State>();
        const IdentityChoice::MakeKeyring make = [keyring] { return std::make_unique<FakeKeyring>(keyring); };
        Probe probe{false};
        // `MakeNew` is the user's word to start as a new device.
        auto store = IdentityChoice::chosenStore(folder.path(), pool, probe.function(), make,
                                                 {.whenMissing = KeptSecretStore::WhenMissing::MakeNew});
        const IdentityResult made = loop.run(identity::loadOrCreateIdentity(crypto, *store));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
        const auto& ready = std::get<IdentityResult::Ready>(made);
        // Only `KeyBack` reads the old key: a key that is there is never replaced, even under
        // `MakeNew`.
        EXPECT_EQ(ready.created, place != Place::KeyBack);
        EXPECT_EQ(ready.identity.deviceId() == existing.identity.deviceId(), place == Place::KeyBack);
        // The record is kept as it was; `FolderNothingRecorded` gets "file\n", since the key is
        // made in a file.
        EXPECT_EQ(record(folder), place == Place::Keyring ? "secret-service\n" : "file\n");
        switch (place) {
            case Place::KeyBack:
                EXPECT_EQ(PosixFiles::readAll(keyFile), existingKey) << "the key that came back stays";
                break;
            case Place::Keyring:
                // The keyring case makes its key with exactly one write and leaves no key file in
                // the data folder.
                EXPECT_EQ(keyring->writes, 1);
                EXPECT_FALSE(PosixFiles::examineEntry(keyFile));
                break;
            default:
                if (linked) {
                    // The link itself stays in the data folder and is not replaced by a file.
                    EXPECT_EQ(contentsOf(folder.path()).at("identity.key"), "link to " + (elsewhere / "identity.key"));
                }
                EXPECT_EQ(modeOf(keyPlace) & 0777, 0600u);
                EXPECT_EQ(PosixFiles::examine(keyPlace)->size, 32);
                break;
        }
        // When something is kept aside, exactly one entry holds it, with the same description it
        // had before the start. Otherwise there is none.
        EXPECT_EQ(keptAsideOf(asideFolder, "identity.key"),
                  c.keptAside ? std::vector<std::string>{before.at("identity.key")} : std::vector<std::string>{});

        // The next usual start reads it.
        auto again = IdentityChoice::chosenStore(folder.path(), pool, probe.function(), make);
        const IdentityResult read = loop.run(identity::loadOrCreateIdentity(crypto, *again));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
        EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(), ready.identity.deviceId());
    }
}

/// A link whose disk is not mounted is not written through either: its folder is not made, and the
/// identity stays missing (so the user may still mount the disk, or start as a new device once it is
/// there), with the place it was kept in as the link leads.
TEST_F(IdentityChoiceTest, ANewDeviceCannotBeMadeThroughALinkToAFolderThatIsNotThere) {
    test::TempFolder elsewhere;
    PosixFiles::writeText(data / "identity-store", "file\n");
    // The target's folder `usb` does not exist, as when a disk is not mounted.
    ASSERT_EQ(::symlink((elsewhere / "usb/identity.key").c_str(), (data / "identity.key").c_str()), 0);
    Probe probe{false};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function(), {},
                                             {.whenMissing = KeptSecretStore::WhenMissing::MakeNew});
    const IdentityResult result = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result)) << toString(result);
    const auto& cause = std::get<IdentityResult::Unavailable>(result).cause;
    // The cause names both the path that cannot be written and the missing folder.
    EXPECT_THAT(cause->what(), HasSubstr("cannot write " + (elsewhere / "usb/identity.key")));
    EXPECT_THAT(cause->what(), HasSubstr("the folder " + (elsewhere / "usb") + " is missing"));
    // Its kind is Missing, not another failure, so the identity still counts as missing.
    EXPECT_EQ(cause->kind(), Trouble::Missing);
    // The place gives the link's own path and also the target it leads to.
    EXPECT_EQ(store->place(), (identity::SecretPlace{false, data / "identity.key", elsewhere / "usb/identity.key"}));
    // Nothing is made on the far side of the link, not even the `usb` folder.
    EXPECT_TRUE(contentsOf(elsewhere.path()).empty());
    EXPECT_EQ(contentsOf(data.path()).at("identity.key"), "link to " + (elsewhere / "usb/identity.key"));
}

TEST_F(IdentityChoiceTest, TheFirstStartRecordsWhereTheIdentityWasStoredAndEveryLaterStartKeepsIt) {
    // `answersAtFirst` is the first probe's answer; `writeFails` makes the keyring's write fail;
    // `recorded` is the expected record; `keyFile` says whether a key file should exist.
    struct Case {
        const char* name;
        bool answersAtFirst;
        std::optional<std::string> writeFails;
        const char* recorded;
        bool keyFile;
    };
    const Case cases[] = {
        {"a Secret Service that stores it", true, std::nullopt, "secret-service\n", false},
        {"no Secret Service", false, std::nullopt, "file\n", true},
        {"a dismissed prompt", true, "the prompt was dismissed", "file\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        auto keyring = std::make_shared<FakeKeyring::State>();
        keyring->writeFails = c.writeFails;
        const IdentityChoice::MakeKeyring make = [keyring] { return std::make_unique<FakeKeyring>(keyring); };
        Probe first{c.answersAtFirst};
        auto store = IdentityChoice::chosenStore(folder.path(), pool, first.function(), make);
        // The probe is called once, while the store is chosen and before any load.
        EXPECT_EQ(first.asked, 1);
        // Nothing is recorded before the identity is stored.
        EXPECT_FALSE(PosixFiles::examineEntry(folder / "identity-store"));

        // The record is written only here, once the identity is stored.
        auto made = loop.run(identity::loadOrCreateIdentity(crypto, *store));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
        EXPECT_EQ(PosixFiles::readAll(folder / "identity-store"), c.recorded);
        const auto key = PosixFiles::examine(folder / "identity.key");
        EXPECT_EQ(key.has_value(), c.keyFile);
        if (key) {
            EXPECT_EQ(modeOf(folder / "identity.key") & 0777, 0600u);
        }
        // The store's place agrees with where the key went.
        EXPECT_EQ(store->place().keyring, !c.keyFile);

        // The Secret Service appearing, vanishing or storing later moves nothing, and is not even asked.
        keyring->writeFails.reset();
        Probe later{!c.answersAtFirst};
        auto again = IdentityChoice::chosenStore(folder.path(), pool, later.function(), make);
        auto read = loop.run(identity::loadOrCreateIdentity(crypto, *again));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
        EXPECT_FALSE(std::get<IdentityResult::Ready>(read).created);
        EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(),
                  std::get<IdentityResult::Ready>(made).identity.deviceId());
        // With a record present, the probe is never called.
        EXPECT_EQ(later.asked, 0);
        // No entry named "identity-store.writing" is left beside the record.
        EXPECT_FALSE(PosixFiles::examineEntry(folder / "identity-store.writing"));
    }
}

TEST_F(IdentityChoiceTest, AFirstStartWhoseKeyringCannotBeReadMakesNoIdentityAndRecordsNothing) {
    // The keyring may hold an identity from a start that ended before it recorded: a new one would
    // silently replace it.
    auto keyring = std::make_shared<FakeKeyring::State>();
    // The probe says a keyring is there, but reading it fails.
    keyring->readFails = "cannot read the Secret Service item: it is locked";
    Probe probe{true};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function(),
                                             [keyring] { return std::make_unique<FakeKeyring>(keyring); });
    auto result = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    // The start stops with the read failure as its cause and does not fall back to a file.
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result)) << toString(result);
    EXPECT_THAT(std::get<IdentityResult::Unavailable>(result).cause->what(), HasSubstr("it is locked"));
    EXPECT_EQ(keyring->writes, 0);
    EXPECT_FALSE(PosixFiles::examineEntry(data / "identity.key"));
    EXPECT_FALSE(PosixFiles::examineEntry(data / "identity-store"));
    // The place still names the keyring, where the identity may be.
    EXPECT_TRUE(store->place().keyring);
}

TEST_F(IdentityChoiceTest, AnIdentityFoundInTheKeyringAtAFirstStartIsKeptAndRecorded) {
    // A start that stored it and ended before its record.
    auto keyring = std::make_shared<FakeKeyring::State>();
    const auto generated = core::channel::DeviceIdentity::generate(crypto);
    keyring->held.emplace(generated.privateKey.begin(), generated.privateKey.end());
    Probe probe{true};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function(),
                                             [keyring] { return std::make_unique<FakeKeyring>(keyring); });
    // The probe says yes and the keyring already holds an item. It is read rather than replaced:
    // no write, and it is recorded as the keyring.
    auto read = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
    EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(), generated.identity.deviceId());
    EXPECT_EQ(keyring->writes, 0);
    EXPECT_EQ(record(), "secret-service\n");
    EXPECT_FALSE(PosixFiles::examineEntry(data / "identity.key"));
}

TEST_F(IdentityChoiceTest, AKeyFileAlreadyThereIsKeptWithoutAsking) {
    // 32 bytes stand in for a key; only the store's choice is checked, with no load.
    PosixFiles::writeText(data / "identity.key", std::string(32, 'k'));
    Probe probe{true};
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function());
    // The probe says yes, but the file that is there wins.
    EXPECT_EQ(store->place(), (identity::SecretPlace{false, data / "identity.key"}));
    EXPECT_EQ(probe.asked, 0);
    // Here the record is written by `chosenStore` itself, with no load.
    EXPECT_EQ(record(), "file\n");
}

TEST_F(IdentityChoiceTest, TheFileChoiceKeepsTheKeyInTheDataFolder) {
    Probe probe{false};
    // With no record and a probe that says no, the file is chosen.
    auto store = IdentityChoice::chosenStore(data.path(), pool, probe.function());
    auto made = loop.run(identity::loadOrCreateIdentity(crypto, *store));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(made)) << toString(made);
    EXPECT_EQ(PosixFiles::examine(data / "identity.key")->size, 32);
    EXPECT_EQ(store->place(), (identity::SecretPlace{false, data / "identity.key"}));

    // The second start reads through the record that the first one wrote.
    auto again = IdentityChoice::chosenStore(data.path(), pool, probe.function());
    auto read = loop.run(identity::loadOrCreateIdentity(crypto, *again));
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(read)) << toString(read);
    EXPECT_FALSE(std::get<IdentityResult::Ready>(read).created);
    EXPECT_EQ(std::get<IdentityResult::Ready>(read).identity.deviceId(),
              std::get<IdentityResult::Ready>(made).identity.deviceId());
}

TEST_F(IdentityChoiceTest, TheSecretServiceChoiceGivesItsStore) {
    // `storeFor` gives a Secret Service store for that kind; only its dynamic type is checked.
    EXPECT_NE(dynamic_cast<identity::SecretServiceStore*>(
                  IdentityChoice::storeFor(Kind::SecretService, data.path(), pool).get()),
              nullptr);
}

TEST_F(IdentityChoiceTest, AnUnusableRecordStopsTheStartInsteadOfChoosingAgain) {
    struct Case {
        const char* name;
        std::string folder;
        const char* message;
    };
    // A record whose text names no store that the start knows.
    PosixFiles::writeText(data / "identity-store", "keychain\n");
    test::TempFolder fifo;
    // A FIFO with the record's name in a folder of its own.
    ASSERT_EQ(::mkfifo((fifo / "identity-store").c_str(), 0600), 0);
    const Case cases[] = {
        {"a record naming no store", data.path(), "does not name a store of the identity"},
        {"a data folder that is missing", root / "missing", "cannot choose the store of the identity: "},
        // Read without waiting for a writer.
        {"a FIFO as the record", fifo.path(), "identity-store is not a Tarnwick key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe{true};
        // The start then reports no identity, with the failure as its cause, and writes no key.
        auto store = IdentityChoice::chosenStore(c.folder, pool, probe.function());
        auto result = loop.run(identity::loadOrCreateIdentity(crypto, *store));
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result));
        const auto& cause = std::get<IdentityResult::Unavailable>(result).cause;
        // Checked before `cause` is used below.
        ASSERT_TRUE(cause);
        EXPECT_THAT(cause->what(), HasSubstr(c.message));
        // No key file appears in any of the three folders.
        EXPECT_FALSE(PosixFiles::examineEntry(c.folder + "/identity.key"));
    }
    // The unusable record is left as it was, not rewritten by a new choice.
    EXPECT_EQ(record(), "keychain\n");
}

}  // namespace
}  // namespace twn::shared::desktop
