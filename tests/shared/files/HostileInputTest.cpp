// Names from a peer and files planted in our folders: nothing is ever written outside the
// destination and partials folders, and no symbolic link is followed for writing.

#include "core/admission/StorageException.hpp"
#include "shared/files/PosixFiles.hpp"
#include "shared/files/StorageFixture.hpp"

#include <filesystem>
#include <set>

#include <unistd.h>

#include <gmock/gmock.h>

namespace twn::shared::files::testing {
namespace {

namespace fs = std::filesystem;
using core::admission::InboundOutcome;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

/// Every path under `root`, links not followed.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path().string());
    return paths;
}

using HostileInputTest = StorageFixture;

TEST_F(HostileInputTest, HostileNamesLandAsFilesDirectlyInTheDestination) {
    const std::string names[] = {
        "../../x",
        "/etc/passwd",
        "a/../../b",
        "..",
        ".",
        "",
        std::string("evil\0.txt", 9),
        "line\nbreak\r\t.txt",
        "invoice\xE2\x80\xAEgpj.exe",
        "\xE2\x81\xA6isolated\xE2\x81\xA9.txt",
        "con.txt",
        "LPT\xC2\xB9",
        "na\xFFme\xED\xA0\x80.txt",
        ".bashrc",
        "~/.ssh/authorized_keys",
        "..\\..\\windows",
        repeat("\xF0\x9F\x98\x80", 63) + "abc",  // 255 bytes of four-byte scalars
        repeat("\xC3\xA9", 127) + "a",
    };
    std::vector<OfferItem> items;
    for (const auto& name : names) items.push_back(fileItem(name, 1));
    const Offer offer{TRANSFER, items};
    const fs::path outside = sandbox.path();
    auto transfer = open(offer);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(items.size()); ++i) receive(*transfer, i, "x");
    loop.run(transfer->end(InboundOutcome::Completed{}));

    const auto placed = storedPaths();
    ASSERT_EQ(placed.size(), items.size());
    for (const auto& path : placed) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fs::path(path).parent_path().string(), destination);
        const std::string name = fs::path(path).filename().string();
        EXPECT_NE(name.front(), '.');
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(readFile(path), "x");
    }
    // Nothing else anywhere in the sandbox: only the two folders and the placed files.
    std::set<std::string> expected{destination, partials};
    expected.insert(placed.begin(), placed.end());
    EXPECT_EQ(tree(sandbox.path()), expected);
}

TEST_F(HostileInputTest, ALinkAtATargetNameIsNeverWrittenThrough) {
    writeFile(sandbox / "outside", "keep");
    PosixFiles::createDirectory(destination);
    ASSERT_EQ(::symlink((sandbox / "outside").c_str(), (destination + "/a.txt").c_str()), 0);
    auto transfer = open(Offer{TRANSFER, {fileItem("a.txt", 3)}});
    receive(*transfer, 0, "new");
    EXPECT_EQ(readFile(sandbox / "outside"), "keep");
    EXPECT_EQ(readFile(destination + "/a (1).txt"), "new");
}

TEST_F(HostileInputTest, LinksPlantedInThePartialsFolderAreNeverWrittenThrough) {
    writeFile(sandbox / "outside", "keep");
    auto transfer = open(Offer{TRANSFER, {fileItem("a.txt", 3), fileItem("b.txt", 4)}}, true);
    const std::string target = (sandbox / "outside");
    // As partial files: resuming one is refused, restarting one replaces the link.
    ASSERT_EQ(::symlink(target.c_str(), part(0).c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), part(1).c_str()), 0);
    EXPECT_TRUE(loop.run(transfer->held()).empty());
    EXPECT_TRUE(loop.run(storage->partials(SENDER, TRANSFER)).empty());
    EXPECT_THROW(loop.run(transfer->begin(0, 4)), core::admission::StorageException);
    receive(*transfer, 1, "new!");
    EXPECT_EQ(readFile(destination + "/b.txt"), "new!");
    // A link standing in for a whole partial file is never placed.
    EXPECT_THROW(loop.run(transfer->store(0)), core::admission::StorageException);
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination + "/a.txt")));

    // As a placing record and its temporary sibling: replaced, not followed.
    auto other = open(Offer{OTHER_TRANSFER, {fileItem("c.txt", 1)}});
    const std::string key = partials + "/" + FileInboundStorage::transferKey(SENDER, OTHER_TRANSFER);
    ASSERT_EQ(::symlink(target.c_str(), (key + "0.placing").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), (key + "0.placing.writing").c_str()), 0);
    receive(*other, 0, "c");
    EXPECT_EQ(readFile(destination + "/c.txt"), "c");
    EXPECT_EQ(readFile(target), "keep");

    loop.run(transfer->end(InboundOutcome::Completed{}));
    loop.run(other->end(InboundOutcome::Completed{}));
    EXPECT_EQ(readFile(target), "keep");
}

}  // namespace
}  // namespace twn::shared::files::testing
