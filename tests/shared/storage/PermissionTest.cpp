// A folder the process may not write: the write fails with the document's name, leaves no
// temporary file and keeps the old document; an unreadable document is reported and never
// overwritten. Root may write anywhere, so as root the check runs in a child that drops to an
// unprivileged user, and is skipped when that cannot be done.
#include "shared/storage/DocumentException.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "shared/storage/JsonDocument.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace twn::shared::storage::testing {
namespace {

constexpr int SKIPPED = 77;
constexpr uid_t NOBODY = 65534;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The failures seen, one per line; empty when everything held.
std::string checkUnwritableFolder(const std::string& folder) {
    std::string failures;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    };
    asio::thread_pool pool{1};
    {
        test::TestLoop loop;
        FileDocumentStore store(folder, pool);
        try {
            loop.run(store.write("settings.json", Bytes{'[', ']'}));
            expect(false, "the write succeeded");
        } catch (const DocumentException& e) {
            expect(std::string(e.what()) == "document settings.json: Permission denied", e.what());
        }
        expect(contents(folder + "/settings.json") == "{\"old\":1}", "the old document changed");
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
        expect(count == 2, "a temporary file was left");

        int reports = 0;
        DocumentWrites writes([&](std::exception_ptr) { ++reports; });
        JsonSerializer<std::vector<std::string>> serializer{
            [](const std::vector<std::string>&) { return Json::array(); },
            [](const Json&) { return std::vector<std::string>{}; }};
        JsonDocument<std::vector<std::string>> document(store, "history.json", serializer, {"default"}, writes);
        expect(loop.run(document.load()) == std::vector<std::string>{"default"},
               "no default for an unreadable document");
        expect(reports == 1, "the read failure was not reported once");
        loop.run(document.save({}));
        expect(writes.unsaved().value() == DocumentWrites::Names{"history.json"}, "the blocked save was not marked");
        expect(reports == 1, "a blocked save was reported");
        // The pool's side of the last hand-over still uses the loop's executor after the loop has
        // resumed: the pool finishes before the loop goes.
        pool.join();
    }
    return failures;
}

TEST(PermissionTest, AnUnwritableFolderFailsTheWriteAndAnUnreadableDocumentBlocksSaving) {
    std::string pattern = (std::filesystem::temp_directory_path() / "twn-perm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    const std::string folder = root + "/documents";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/settings.json") << "{\"old\":1}";
    std::ofstream(folder + "/history.json") << "[]";
    ASSERT_EQ(::chmod((folder + "/history.json").c_str(), 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);

    std::string failures;
    bool skipped = false;
    if (::geteuid() != 0) {
        failures = checkUnwritableFolder(folder);
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 || ::geteuid() == 0) {
                ::_exit(SKIPPED);
            }
            const std::string found = checkUnwritableFolder(folder);
            std::cerr << found;
            ::_exit(found.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        skipped = WEXITSTATUS(status) == SKIPPED;
        if (!skipped && WEXITSTATUS(status) != 0) failures = "the unprivileged child failed (see its output)";
    }
    ::chmod(folder.c_str(), 0700);
    std::filesystem::remove_all(root);
    if (skipped) GTEST_SKIP() << "running as root and unable to drop privileges";
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace twn::shared::storage::testing
