// End-to-end cases that need an environment of their own, made by the wrappers the build runs them
// through: a full disk (tests/e2e/with-small-disk.sh) and DNS-SD (tools/in-netns.sh).

#include "PeerFixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace twn::test::e2e {
namespace {

namespace fs = std::filesystem;

/// Writes zeros into `path` until its file system is full.
void fillDisk(const std::string& path) {
    // O_TRUNC starts the filler empty on each call.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // 1 MiB of zeros, written repeatedly while it fits.
    const std::vector<char> zeros(MiB);
    // The chunk size halves on every ENOSPC and stays unchanged after a successful write, so
    // leftover space is filled to the byte: 1 MiB, then 512 KiB, and so on down to 1 byte, and the
    // loop ends when the size drops to 0.
    for (std::size_t size = zeros.size(); size > 0;) {
        const ssize_t n = ::write(fd, zeros.data(), size);
        if (n < 0 && errno == ENOSPC) {
            size /= 2;
        } else if (n < 0) {
            // Any error other than ENOSPC stops filling.
            break;
        }
    }
    ::close(fd);
}

using SmallDiskTest = PeerFixture;

// Both the download folder and the receiver's data folder are moved onto the small disk named by
// TWN_SMALL_DISK, so partial and final files are written there.
TEST_F(SmallDiskTest, AReceiverWhoseDiskFillsUpReportsTheStorageErrorAndKeepsNoPartial) {
    const char* disk = std::getenv("TWN_SMALL_DISK");
    ASSERT_NE(disk, nullptr) << "runs through tests/e2e/with-small-disk.sh";
    into = std::string(disk) + "/into";
    receiverData = std::string(disk) + "/receiver";
    fs::create_directories(into);
    const std::string path = source + "/file.bin";
    writeRandomFile(path, 24 * MiB, 5);

    // The receiver pauses after 1 MiB of the 24 MiB file, giving the test time to fill the disk
    // before the rest arrives.
    auto receiver = startReceiver({"--hold-at", std::to_string(MiB), "--hold-for", "2"});
    auto send = startSend({path});
    ASSERT_TRUE(receiver->waitFor("hold").has_value()) << receiver->errors();
    fillDisk(std::string(disk) + "/filler");

    // Neither side may report success: the sender exits 1 with "completed" false, and the
    // receiver's outcome names a storage failure.
    const auto result = send->waitFor("result");
    EXPECT_EQ(send->wait(), 1) << send->errors();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->value("completed", true));
    const auto ended = receiver->waitFor("ended");
    ASSERT_TRUE(ended.has_value()) << receiver->errors();
    EXPECT_NE(ended->value("outcome", "").find("Storage"), std::string::npos) << ended->dump();
    // SIGTERM is how a running receiver is stopped; status 0 shows it shut down normally after the
    // failed transfer.
    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->wait(), 0);
    // After the failure neither the download folder nor the partials folder may keep anything.
    EXPECT_EQ(entriesOf(into), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(receiverData + "/partials"), std::vector<std::string>{});
}

// Only the download folder is on the small disk; the data folder stays in the temporary folder, so
// the two lie on different file systems and the receiver must refuse before it listens.
TEST_F(SmallDiskTest, AReceiverWhoseDataAndDownloadFoldersAreOnTwoFileSystemsRefusesToStartAndSaysWhy) {
    const char* disk = std::getenv("TWN_SMALL_DISK");
    ASSERT_NE(disk, nullptr) << "runs through tests/e2e/with-small-disk.sh";
    PeerProcess receiver({"receive", "--data", receiverData, "--into", std::string(disk) + "/into", "--port",
                          std::to_string(port), "--host", "127.0.0.1", "--key-file", receiverKey});
    const auto error = receiver.waitFor("error");
    ASSERT_TRUE(error.has_value()) << receiver.errors();
    EXPECT_NE(error->value("message", "").find("different file systems"), std::string::npos) << error->dump();
    EXPECT_EQ(receiver.wait(), 1);
}

using DiscoveryTest = PeerFixture;

TEST_F(DiscoveryTest, ASenderOnAnotherHostFindsTheAdvertisedReceiverByDiscoveryAlone) {
    // TWN_OTHER_HOST holds a command prefix that runs a program on the other host.
    const char* otherHost = std::getenv("TWN_OTHER_HOST");
    ASSERT_NE(otherHost, nullptr) << "runs through tests/e2e/two-hosts.sh";
    std::vector<std::string> launcher;
    std::istringstream words(otherHost);
    // The prefix is split on whitespace into separate arguments for the launcher.
    for (std::string word; words >> word;) launcher.push_back(word);
    const std::string path = source + "/found.bin";
    writeRandomFile(path, 4 * MiB, 3);

    // The receiver listens on all addresses and advertises itself, since the sender is given no
    // address.
    auto receiver = startReceiver({"--host", "0.0.0.0", "--advertise"}, launcher);
    // `--discover` replaces `--to`, so the sender must find the receiver through the advertisement
    // alone.
    PeerProcess send({"send", "--discover", "tarnwick-peer", "--expect", receiverId, "--key-file", senderKey, "--data",
                      senderData, path});
    EXPECT_EQ(send.wait(), 0) << send.errors();
    const auto ended = receiver->waitFor("ended");
    ASSERT_TRUE(ended.has_value()) << receiver->errors();
    EXPECT_TRUE(ended->value("completed", false));
    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->wait(), 0);
    // Equal hashes show the file arrived whole and unchanged.
    EXPECT_EQ(sha256Of(into + "/found.bin"), sha256Of(path));
}

// Nothing advertises this name, so the sender stays in its search until the signal arrives.
TEST_F(DiscoveryTest, ASenderStillLookingForItsDeviceEndsOnSigterm) {
    ASSERT_NE(std::getenv("TWN_OTHER_HOST"), nullptr) << "runs through tests/e2e/two-hosts.sh";
    const std::string path = source + "/unsent.bin";
    writeRandomFile(path, 4096, 4);

    PeerProcess send({"send", "--discover", "nobody-here", "--expect", senderId, "--key-file", senderKey, "--data",
                      senderData, path});
    ASSERT_TRUE(send.waitFor("looking").has_value()) << send.errors();
    // The signal goes only after the "looking" event, so it lands while the search is under way.
    send.signal(SIGTERM);
    const auto error = send.waitFor("error");
    EXPECT_EQ(send.wait(), 1) << send.errors();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->value("message", "").find("stopped"), std::string::npos) << error->dump();
}

}  // namespace
}  // namespace twn::test::e2e
