/*
 * Tests loadOrCreateIdentity and the secret stores it reads from: a file store on a temporary
 * folder given a one-thread pool, an in-memory store scripted to fail or corrupt its calls, a
 * store that copies a secret from an old place to a new one, and a watch that reports a store's
 * place once a call outlasts its patience. Most coroutines are run to completion on a test loop;
 * the watch test instead starts a read, moves the loop's clock and only then lets the held store
 * answer. Results are checked as Ready, with whether the key was created, or as Unavailable with
 * an optional cause.
 */
#include "core/async/OneShot.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/identity/MovedSecretStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "shared/identity/WatchedSecretStore.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"
#include "support/Unprivileged.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace twn::shared::identity {
namespace {

using core::crypto::SecretBytes;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Keeps the permission bits, setuid, setgid and sticky included, and drops the file type, so a
// mode compares directly with 0600; a failed stat is reported and yields 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Reads the whole file as raw bytes.
std::vector<std::uint8_t> contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file with size copies of 'k'; a size of zero leaves an empty file.
void writeBytes(const std::string& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'k');
}

/// A store in memory that can fail its reads or writes, or give back other bytes.
class ScriptedStore final : public SecretStore {
public:
    // Each call is counted; a set failure throws before anything is read, no stored secret gives
    // nullopt, and otherwise a fresh copy is returned.
    asio::awaitable<std::optional<SecretBytes>> read() override {
        ++reads;
        if (readFailure) throw SecretStoreException(*readFailure);
        if (!stored) co_return std::nullopt;
        auto copy = SecretBytes::copyOf(stored->span());
        // Flipping the low bit of the first byte makes every read-back differ from what was
        // written.
        if (corruptReads && !copy.empty()) copy.data()[0] ^= 1;
        co_return copy;
    }
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override {
        ++writes;
        if (writeFailure) throw SecretStoreException(*writeFailure);
        // The stored secret is replaced only after the failure check, so a failing write leaves
        // the earlier one.
        stored = SecretBytes::copyOf(secret);
        co_return;
    }

    std::optional<SecretBytes> stored;
    std::optional<std::string> readFailure;
    std::optional<std::string> writeFailure;
    bool corruptReads = false;
    int reads = 0;
    int writes = 0;
};

class IdentityTest : public ::testing::Test {
protected:
    // Waits for work still queued on the pool before the members, the pool among them, are
    // destroyed.
    ~IdentityTest() override { pool.join(); }

    IdentityResult load(SecretStore& store) { return loop.run(loadOrCreateIdentity(crypto, store)); }

    test::TempFolder root;
    test::TestLoop loop;
    asio::thread_pool pool{1};
    core::crypto::OpenSslCryptoProvider crypto;
};

TEST_F(IdentityTest, FirstStartMakesAPrivateKeyFileThatTheNextStartReads) {
    const std::string path = root / "data/deeper/identity.key";
    FileSecretStore store(path, pool);
    EXPECT_FALSE(loop.run(store.read()));

    // Two folders are missing: the first load creates both with mode 0700 and a 32-byte key file
    // with 0600, and leaves no temporary ".writing" file.
    auto first = load(store);
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(first)) << toString(first);
    EXPECT_TRUE(std::get<IdentityResult::Ready>(first).created);
    EXPECT_EQ(modeOf(root / "data"), 0700u);
    EXPECT_EQ(modeOf(root / "data/deeper"), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(contentOf(path).size(), 32u);
    EXPECT_FALSE(std::filesystem::exists(path + ".writing"));

    // The second load reads that file back instead of creating one, so the device id is the same.
    auto second = load(store);
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(second));
    EXPECT_FALSE(std::get<IdentityResult::Ready>(second).created);
    EXPECT_EQ(std::get<IdentityResult::Ready>(second).identity.deviceId(),
              std::get<IdentityResult::Ready>(first).identity.deviceId());
}

TEST_F(IdentityTest, AFileThatIsNoKeyGivesNoIdentityAndStaysAsItIs) {
    struct Case {
        const char* name;
        std::size_t size;
        bool withCause;
    };
    // Files of 0, 31 and 4096 bytes are still read as they are and the identity load rejects them
    // with no cause; at 4097 bytes the cause, of kind NotAKey, comes from the store, so the direct
    // read is not tried. In every case the file keeps its size.
    const Case cases[] = {
        {"empty", 0, false}, {"31 bytes", 31, false}, {"4096 bytes", 4096, false}, {"4097 bytes", 4097, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root / "identity.key";
        writeBytes(path, c.size);
        FileSecretStore store(path, pool);
        if (!c.withCause) {
            EXPECT_EQ(loop.run(store.read())->size(), c.size);
        }
        const auto result = load(store);
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result));
        const auto& cause = std::get<IdentityResult::Unavailable>(result).cause;
        EXPECT_EQ(cause.has_value(), c.withCause);
        if (cause) {
            EXPECT_EQ(std::string(cause->what()), path + " is not a key");
            EXPECT_EQ(cause->kind(), SecretStoreException::Kind::NotAKey);
        }
        EXPECT_EQ(contentOf(path).size(), c.size);
    }
}

TEST_F(IdentityTest, ALinkAtTheKeysPlaceIsReadAndWrittenThroughAndNeverReplaced) {
    const std::string path = root / "identity.key";
    // A link to a disk that is not mounted: the key is missing, and no new one takes the link's place.
    ASSERT_EQ(::symlink("usb/identity.key", path.c_str()), 0);
    FileSecretStore store(path, pool);
    const auto missing = load(store);
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(missing)) << toString(missing);
    const auto& cause = std::get<IdentityResult::Unavailable>(missing).cause;
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->kind(), SecretStoreException::Kind::Missing);
    // The message names both the link and its resolved target; the link is kept and no folder is
    // made where it points.
    EXPECT_EQ(std::string(cause->what()), path + " links to " + (root / "usb/identity.key") + ", which is missing");
    EXPECT_EQ(std::filesystem::read_symlink(path), "usb/identity.key");
    EXPECT_FALSE(std::filesystem::exists(root / "usb"));

    // The disk is back but the key is not: a write goes where the link leads, with the key's mode.
    ASSERT_EQ(::mkdir((root / "usb").c_str(), 0700), 0);
    const std::vector<std::uint8_t> secret(32, 9);
    // Once the target's folder exists, the write lands at the target with mode 0600, the link
    // stays a link, and no temporary file is left beside the target.
    loop.run(store.write(secret));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(contentOf(root / "usb/identity.key"), secret);
    EXPECT_EQ(modeOf(root / "usb/identity.key"), 0600u);
    EXPECT_EQ(contentOf(path), secret) << "read through the link";
    EXPECT_FALSE(std::filesystem::exists(root / "usb/identity.key.writing"));
}

TEST_F(IdentityTest, ALeftoverTemporaryFileIsReplacedByTheNextWrite) {
    const std::string path = root / "identity.key";
    // A half-written temporary file does not stop the write and is gone after it.
    std::ofstream(path + ".writing") << "half a key";
    FileSecretStore store(path, pool);
    const std::vector<std::uint8_t> secret(32, 7);
    loop.run(store.write(secret));
    EXPECT_EQ(contentOf(path), secret);
    EXPECT_FALSE(std::filesystem::exists(path + ".writing"));
}

TEST_F(IdentityTest, APathWithoutAFolderMakesNoFolder) {
    const auto before = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is changed only around the write
    // and restored before the checks.
    std::filesystem::current_path(root.path());
    FileSecretStore store("identity.key", pool);
    const std::vector<std::uint8_t> secret(32, 1);
    loop.run(store.write(secret));
    std::filesystem::current_path(before);
    EXPECT_EQ(contentOf(root / "identity.key"), secret);
}

TEST_F(IdentityTest, FailuresNameThePathAndTheSystemText) {
    ::chmod(root.path().c_str(), 0755);
    // The root is opened to others so another user can reach the locked folder; the key file has
    // no permissions and the folder is read-only, so reading fails and no subfolder can be
    // created.
    const std::string folder = root / "locked";
    std::filesystem::create_directory(folder);
    writeBytes(folder + "/identity.key", 32);
    ::chmod((folder + "/identity.key").c_str(), 0);
    ::chmod(folder.c_str(), 0555);
    // The checks run as another user, since a privileged process could read the file regardless;
    // they give back one bool, and held is empty when there is no such user, which skips the test.
    const auto held = test::asUnprivileged([&] {
        test::TestLoop childLoop;
        asio::thread_pool childPool{1};
        // Returns the text of the SecretStoreException the call throws, or "no failure" when it
        // returns normally.
        auto messageOf = [&](auto&& run) -> std::string {
            try {
                run();
            } catch (const SecretStoreException& e) {
                return e.what();
            }
            return "no failure";
        };
        FileSecretStore unreadable(folder + "/identity.key", childPool);
        FileSecretStore unwritable(folder + "/sub/identity.key", childPool);
        const std::vector<std::uint8_t> secret(32, 1);
        const bool readFails = messageOf([&] { (void)childLoop.run(unreadable.read()); }) ==
                               "cannot read " + folder + "/identity.key: Permission denied";
        const bool createFails = messageOf([&] { childLoop.run(unwritable.write(secret)); }) ==
                                 "cannot create " + folder + "/sub: Permission denied";
        // The child's pool is joined before returning, so no store work outlives the lambda's loop
        // and stores.
        childPool.join();
        return readFails && createFails;
    });
    if (!held) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_TRUE(*held);
}

TEST_F(IdentityTest, AStoreThatCannotBeReadGivesNoIdentityAndWritesNothing) {
    ScriptedStore store;
    // A read failure is passed on as the cause with the store's own text, and no write is tried,
    // so the store gets no new key over one it could not read.
    store.readFailure = "cannot read the Secret Service item: it is locked";
    const auto result = load(store);
    ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result));
    EXPECT_EQ(std::string(std::get<IdentityResult::Unavailable>(result).cause->what()), *store.readFailure);
    EXPECT_EQ(store.writes, 0);
}

TEST_F(IdentityTest, ANewKeyIsTrustedOnlyWhenItReadsBack) {
    {
        ScriptedStore store;
        // With reads corrupted, the read-back after the single write differs, so the new key is
        // refused with no cause; a failing write instead gives its own message as the cause.
        store.corruptReads = true;
        const auto result = load(store);
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result));
        EXPECT_FALSE(std::get<IdentityResult::Unavailable>(result).cause);
        EXPECT_EQ(store.writes, 1);
    }
    {
        ScriptedStore store;
        store.writeFailure = "cannot write";
        const auto result = load(store);
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Unavailable>(result));
        EXPECT_EQ(std::string(std::get<IdentityResult::Unavailable>(result).cause->what()), "cannot write");
    }
}

/// Counts wipes of 32-byte buffers: every copy of a new private key is overwritten.
class KeyWipes final : public SecretBytes::WipeObserver {
public:
    // Counts only 32-byte buffers that are reported as all zero; buffers of other sizes are
    // ignored.
    void wiped(std::span<const std::uint8_t> bytes) noexcept override {
        if (bytes.size() == 32 && std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; })) ++count;
    }
    std::atomic<int> count{0};
};

TEST_F(IdentityTest, EveryCopyOfANewKeyIsWipedExceptTheIdentitysOwn) {
    ScriptedStore store;
    KeyWipes wipes;
    // The wipe observer is set for the whole process, so the previous one is kept and put back
    // afterwards.
    auto* previous = SecretBytes::setWipeObserver(&wipes);
    {
        auto result = load(store);
        ASSERT_TRUE(std::holds_alternative<IdentityResult::Ready>(result));
        // The generated key and the copy read back; the scripted store's own copy is not ours.
        EXPECT_GE(wipes.count.load(), 2);
    }
    SecretBytes::setWipeObserver(previous);
}

TEST_F(IdentityTest, AMovedSecretIsCopiedOnceAndStaysWhereItWas) {
    auto to = std::make_unique<FileSecretStore>(root / "new/identity.key", pool);
    auto from = std::make_unique<FileSecretStore>(root / "old/identity.key", pool);
    const std::vector<std::uint8_t> secret(32, 9);
    loop.run(from->write(secret));
    MovedSecretStore moved(std::move(to), std::move(from));
    // Only the old place holds the secret; nothing exists at the new place before the first read.
    EXPECT_FALSE(std::filesystem::exists(root / "new/identity.key"));
    // The first read returns the old secret and copies it to the new place while the old file
    // stays; a second read succeeds as well.
    auto first = loop.run(moved.read());
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::equal(first->begin(), first->end(), secret.begin(), secret.end()));
    EXPECT_EQ(contentOf(root / "new/identity.key"), secret);
    EXPECT_EQ(contentOf(root / "old/identity.key"), secret);
    EXPECT_TRUE(loop.run(moved.read()));

    // With nothing at either place the read gives nullopt and makes no folder for the new place.
    MovedSecretStore empty(std::make_unique<FileSecretStore>(root / "a/k", pool),
                           std::make_unique<FileSecretStore>(root / "b/k", pool));
    EXPECT_FALSE(loop.run(empty.read()));
    EXPECT_FALSE(std::filesystem::exists(root / "a"));
}

/// A store whose calls answer only when the test lets them; one that chooses where it keeps the
/// secret knows its place only once a call has run.
class HeldStore final : public SecretStore {
public:
    // A store placed by a call starts unplaced; any other starts already placed.
    explicit HeldStore(bool placedByCall) : placed_(!placedByCall) {}

    asio::awaitable<std::optional<SecretBytes>> read() override {
        // Each call first chooses its place, then waits until the test completes answer.
        co_await choose();
        (void)co_await answer.wait();
        co_return SecretBytes::copyOf(std::vector<std::uint8_t>(32, 3));
    }
    asio::awaitable<void> write(std::span<const std::uint8_t>) override {
        co_await choose();
        (void)co_await answer.wait();
        co_return;
    }
    [[nodiscard]] SecretPlace place() const override {
        return placed_ ? SecretPlace{true, "held item"} : SecretPlace{};
    }

    core::async::OneShot<bool> answer;

private:
    /// The choice of the place runs elsewhere, as a lookup of what was recorded does.
    asio::awaitable<void> choose() {
        // Resuming through a post to the coroutine's own executor makes the choice land in a later
        // turn of the loop rather than within the call.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        placed_ = true;
    }

    bool placed_;
};

TEST(WatchedSecretStoreTest, AStoreThatKeepsTheStartWaitingIsToldOnceAfterThePatience) {
    constexpr auto PATIENCE = std::chrono::seconds(4);
    struct Case {
        const char* name;
        core::async::Duration answeredAfter;
        bool told;
        bool placedByCall = false;
    };
    // Told when the answer comes at or after the 4-second patience, and not at 1 ms before it; the
    // last case checks that a store placed only by its call is still told with its place.
    const Case cases[] = {
        {"answered at once", core::async::Duration::zero(), false},
        {"answered just within the patience", PATIENCE - std::chrono::milliseconds(1), false},
        {"answered as the patience ends", PATIENCE, true},
        {"answered a minute later", std::chrono::minutes(1), true},
        {"a store that knows its place once called, answered a minute later", std::chrono::minutes(1), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestLoop loop;
        auto held = std::make_shared<HeldStore>(c.placedByCall);
        std::vector<SecretPlace> told;
        WatchedSecretStore watched(held, loop.clock, PATIENCE,
                                   [&told](const SecretPlace& place) { told.push_back(place); });
        // The read is started and the loop run until idle, so the held store is already waiting
        // when the clock moves by the case's delay.
        auto reading = loop.start(watched.read());
        loop.idle();
        loop.advance(c.answeredAfter);
        EXPECT_EQ(told.size(), c.told ? 1u : 0u);
        (void)held->answer.complete(true);
        // With answer completed, the read ends and returns the held store's 32 bytes.
        loop.finish(reading);
        EXPECT_TRUE(reading.result());
        // The watch ended with the call: nothing more is told however long the loop runs on.
        loop.advance(std::chrono::minutes(5));
        ASSERT_EQ(told.size(), c.told ? 1u : 0u);
        if (c.told) {
            // The place told is the held store's own, also for the store that was placed only by
            // its call.
            EXPECT_EQ(told.front(), (SecretPlace{true, "held item"}));
        }
    }
}

}  // namespace
}  // namespace twn::shared::identity
