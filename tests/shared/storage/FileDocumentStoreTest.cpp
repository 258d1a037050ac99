/*
 * Tests FileDocumentStore on a real temporary folder. Every operation checks the document name
 * before touching the disk, writes create the folders and document with owner-only permissions,
 * and a write goes through a temporary file renamed over the document so that a failure leaves
 * neither the temporary nor a partial file. Failures are DocumentException messages that begin
 * with the document name. A last group cancels callers while their file work waits on the pool and
 * checks that nothing is left half done.
 */
#include "FileFixture.hpp"
#include "shared/storage/DocumentException.hpp"
#include "support/StoresOnDisk.hpp"

#include <sys/stat.h>

#include <memory>
#include <random>
#include <stdexcept>

namespace twn::shared::storage::testing {
namespace {

// Copies the characters of the text into a byte vector.
Bytes bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

class FileDocumentStoreTest : public FileFixture {};

TEST_F(FileDocumentStoreTest, InvalidNamesFailBeforeAnyFileIsTouched) {
    // Refused here: empty, a leading dot, upper case, a space, a slash, a parent path, bytes
    // outside ASCII, an underscore and a newline.
    const std::string names[] = {"", ".hidden", "Settings.json", "a b", "a/b", "../x", "caf\xC3\xA9", "a_b", "a\n"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string expected = "not a document name: " + name;
        // Operations 0, 1 and 2 are read, write and remove; each one must throw invalid_argument
        // with the name in its message, otherwise ADD_FAILURE records the miss.
        for (int operation = 0; operation < 3; ++operation) {
            try {
                if (operation == 0) (void)loop.run(store.read(name));
                if (operation == 1) loop.run(store.write(name, bytes("x")));
                if (operation == 2) loop.run(store.remove(name));
                ADD_FAILURE() << "operation " << operation << " accepted the name";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), expected);
            }
        }
    }
    // No refused name may cause even the parent folders to be created.
    EXPECT_FALSE(std::filesystem::exists(root + "/data"));
}

TEST_F(FileDocumentStoreTest, NamesOfTheSystemAndOddButValidNamesAreAccepted) {
    // A leading dash, a leading digit, a trailing dot and a numbered .unreadable suffix all pass,
    // and each one round-trips through a write and a read.
    for (const std::string name :
         {"settings.json", "held-sends.json", "history.json.unreadable.9", "-x", "9lives", "end."}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DocumentStore::isDocumentName(name));
        loop.run(store.write(name, bytes(name)));
        EXPECT_EQ(loop.run(store.read(name)), bytes(name));
    }
}

TEST_F(FileDocumentStoreTest, ReadOfAMissingDocumentGivesNoneAndCreatesNothing) {
    EXPECT_EQ(loop.run(store.read("settings.json")), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(root + "/data"));
    // Removing a document that was never written is not a failure.
    loop.run(store.remove("settings.json"));
}

TEST_F(FileDocumentStoreTest, WriteCreatesPrivateFoldersAndAPrivateDocument) {
    loop.run(store.write("settings.json", bytes("{}")));
    EXPECT_EQ(contents("settings.json"), "{}");
    struct stat facts {};
    ASSERT_EQ(::stat(folder.c_str(), &facts), 0);
    // Masking with 0777 drops the file type bits: each created folder must be 0700 and the
    // document 0600.
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root + "/data").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path("settings.json").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

TEST_F(FileDocumentStoreTest, EmptyContentIsAnEmptyDocumentNotAMissingOne) {
    loop.run(store.write("history.json", {}));
    EXPECT_EQ(loop.run(store.read("history.json")), Bytes{});
}

TEST_F(FileDocumentStoreTest, AShorterRewriteLeavesNoTailAndNoTemporaryFile) {
    loop.run(store.write("history.json", bytes("[1,2,3,4,5,6,7,8,9]")));
    loop.run(store.write("history.json", bytes("[]")));
    EXPECT_EQ(contents("history.json"), "[]");
    // entries lists hidden names too, so a leftover temporary file would show up here next to the
    // document.
    EXPECT_EQ(entries(), std::vector<std::string>{"history.json"});
}

TEST_F(FileDocumentStoreTest, PiecesAreWrittenWholeAndInOrderHoweverManyThereAre) {
    // More pieces than one system call takes, empty ones among them, and one larger than the rest.
    DocumentPieces pieces;
    // A fixed seed makes the piece sizes and bytes the same on every run.
    std::mt19937 random(20261215);
    for (int i = 0; i < 2500; ++i) {
        // Every seventh piece is empty, piece 1700 is 3 << 20 bytes, that is 3 MiB, and the rest
        // are under 300 bytes.
        const std::size_t size = i == 1700 ? 3 << 20 : i % 7 == 0 ? 0 : random() % 300;
        Bytes piece(size);
        for (auto& byte : piece) byte = static_cast<std::uint8_t>(random());
        pieces.push_back(std::make_shared<const Bytes>(std::move(piece)));
    }
    // Concatenating the pieces gives the bytes that the read must return.
    const Bytes expected = joined(pieces);
    loop.run(store.writePieces("inbound-transfers.json", pieces));
    EXPECT_EQ(loop.run(store.read("inbound-transfers.json")), expected);
    EXPECT_EQ(entries(), std::vector<std::string>{"inbound-transfers.json"});
}

TEST_F(FileDocumentStoreTest, AFailedWriteKeepsNothingOfItAndNamesTheDocument) {
    // A folder where the document belongs: the rename over it fails after the temporary was written.
    std::filesystem::create_directories(path("history.json") + "/inside");
    try {
        loop.run(store.write("history.json", bytes("[]")));
        ADD_FAILURE() << "the write succeeded";
    } catch (const DocumentException& e) {
        // rfind with position 0 is a prefix check: the message must start with the document name.
        EXPECT_EQ(std::string(e.what()).rfind("document history.json: ", 0), 0u) << e.what();
        EXPECT_EQ(e.cause(), nullptr);
    }
    // Only the folder is left at that path; the temporary file was removed after the failure.
    EXPECT_EQ(entries(), std::vector<std::string>{"history.json"});
    EXPECT_TRUE(std::filesystem::is_directory(path("history.json")));
}

TEST_F(FileDocumentStoreTest, ReadingAFolderFailsWithTheDocumentName) {
    std::filesystem::create_directories(path("history.json"));
    try {
        (void)loop.run(store.read("history.json"));
        ADD_FAILURE() << "the read succeeded";
    } catch (const DocumentException& e) {
        // The part after the name is the system's error text for the failed read.
        EXPECT_EQ(std::string(e.what()), "document history.json: Is a directory");
        EXPECT_EQ(e.message(), std::optional<std::string>("document history.json: Is a directory"));
    }
}

TEST_F(FileDocumentStoreTest, AFifoWhereADocumentBelongsFailsInsteadOfHanging) {
    std::filesystem::create_directories(folder);
    // Opening a FIFO for reading blocks until a writer appears, so the read must refuse it rather
    // than open it and wait.
    ASSERT_EQ(::mkfifo(path("history.json").c_str(), 0600), 0);
    EXPECT_THROW((void)loop.run(store.read("history.json")), DocumentException);
}

TEST_F(FileDocumentStoreTest, DeleteRemovesTheDocumentAndAMissingOneIsNoFailure) {
    loop.run(store.write("held-sends.json", bytes("[]")));
    loop.run(store.remove("held-sends.json"));
    EXPECT_EQ(loop.run(store.read("held-sends.json")), std::nullopt);
    loop.run(store.remove("held-sends.json"));
}

TEST_F(FileDocumentStoreTest, DeleteNeverRemovesAFolder) {
    std::filesystem::create_directories(path("history.json") + "/keep");
    // Remove throws on a folder and leaves its contents in place.
    EXPECT_THROW(loop.run(store.remove("history.json")), DocumentException);
    EXPECT_TRUE(std::filesystem::exists(path("history.json") + "/keep"));
}

TEST_F(FileDocumentStoreTest, AFileWhereTheFolderBelongsFailsTheWrite) {
    std::filesystem::create_directories(root + "/data");
    // A plain file at the documents path makes folder creation fail; a read afterwards finds no
    // document and does not throw.
    std::ofstream(root + "/data/documents") << "not a folder";
    EXPECT_THROW(loop.run(store.write("settings.json", bytes("{}"))), DocumentException);
    EXPECT_EQ(loop.run(store.read("settings.json")), std::nullopt);
}

}  // namespace
}  // namespace twn::shared::storage::testing

namespace twn::shared::storage::testing {
namespace {

// An empty folder path throws at construction.
TEST(FileDocumentStoreSetupTest, AnEmptyFolderIsRefusedRatherThanTheRootOfTheFileSystem) {
    asio::thread_pool pool{1};
    EXPECT_THROW(FileDocumentStore("", pool), std::invalid_argument);
    pool.join();
}

}  // namespace
}  // namespace twn::shared::storage::testing

namespace twn::shared::storage::testing {
namespace {

// A caller cancelled while its file work waits on the pool: the caller ends cancelled, the work is
// skipped or done whole, and nothing of it is left behind (run under AddressSanitizer).
TEST(FileDocumentStoreCancelTest, ACallerCancelledWhileItsFileWorkWaitsLeavesNothingHalfDone) {
    // Operations 0, 1 and 2 cancel a write, a read and a remove; each starts from a fresh disk
    // that holds the old bytes.
    for (int operation = 0; operation < 3; ++operation) {
        SCOPED_TRACE(operation);
        test::StoresOnDisk disk;
        FileDocumentStore& store = disk.documents;
        disk.loop.runInRealTime(store.write("history.json", Bytes{'o', 'l', 'd'}));
        if (operation == 0) disk.cancelDuringWrite(store.write("history.json", Bytes{'n', 'e', 'w'}));
        if (operation == 1) disk.cancelDuringWrite(store.read("history.json"));
        if (operation == 2) disk.cancelDuringWrite(store.remove("history.json"));
        const auto left = disk.loop.runInRealTime(store.read("history.json"));
        // A cancelled remove may or may not have run, so only the write and read cases must leave
        // the old bytes.
        if (operation != 2) {
            EXPECT_EQ(left, std::optional<Bytes>(Bytes{'o', 'l', 'd'}));
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(disk.folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        // At most the document itself may remain, which rules out a stray temporary file.
        EXPECT_LE(names.size(), 1U);
    }
}

}  // namespace
}  // namespace twn::shared::storage::testing
