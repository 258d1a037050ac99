// A file made anew at a name that may be taken: whatever had the name keeps its content, and a
// link there is never followed.

#include "shared/files/PosixFiles.hpp"
#include "support/TempFolder.hpp"

#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace twn::shared::files {
namespace {

// Reads a whole file as bytes. A missing file gives an empty string, which is what the first two
// cases expect for `other`.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CreateReplacing, MakesANewFileAndLeavesWhatHadTheNameAsItWas) {
    test::TempFolder sandbox;
    const std::string path = sandbox / "item.part";
    const std::string other = sandbox / "other";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string otherAfter;
    };
    const Case cases[] = {
        {"free name", [] {}, ""},
        {"a file", [&] { std::ofstream(path, std::ios::binary) << "old"; }, ""},
        {"a file that is also another name",
         [&] {
             std::ofstream(other, std::ios::binary) << "user's";
             // A hard link: both names share one inode, so writing through the inode at `path`
             // would change `other` too.
             ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
         },
         "user's"},
        {"a symbolic link",
         [&] {
             std::ofstream(other, std::ios::binary) << "user's";
             ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
         },
         "user's"},
    };
    // Both names are unlinked before each case, so every case starts from a free name; unlinking a
    // missing name just fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ::unlink(other.c_str());
        c.plant();
        {
            PosixFiles::Descriptor d = PosixFiles::createReplacing(path);
            const std::string text = "new";
            d.writeAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            // One link shows the descriptor is a fresh inode, not the planted one, whether that
            // was a second name of `other` or a symbolic link's target.
            EXPECT_EQ(d.facts().links, 1U);
        }
        EXPECT_EQ(contentOf(path), "new");
        // Still a plain file afterwards, so a planted symbolic link was replaced rather than
        // followed.
        EXPECT_TRUE(PosixFiles::examineEntry(path)->isFile);
        EXPECT_EQ(contentOf(other), c.otherAfter);
    }
}

}  // namespace
}  // namespace twn::shared::files
