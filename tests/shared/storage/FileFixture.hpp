/*
 * Gives each test a new temporary root from mkdtemp, a store under root/data/documents that is
 * created only by writes, a two-thread pool for the file work and a test loop, along with helpers
 * that read, plant and list files next to the store. Members are built in declaration order, so
 * root exists before folder and store are made from it.
 */
#pragma once
// A fresh folder on disk, a pool for the file work and the test loop, for tests that need real files.

#include "shared/storage/FileDocumentStore.hpp"
#include "support/TestLoop.hpp"

#include <asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::shared::storage::testing {

class FileFixture : public ::testing::Test {
protected:
    FileFixture() = default;
    // The pool is joined first so no file work is still running during removal; giving the owner
    // full rights on root lets remove_all enter it, and errors are ignored so cleanup never
    // throws.
    ~FileFixture() override {
        pool.join();
        std::error_code ignored;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    [[nodiscard]] std::string path(const std::string& name) const { return folder + "/" + name; }
    [[nodiscard]] std::string contents(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void putFile(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(folder);
        std::ofstream(path(name), std::ios::binary) << text;
    }
    /// Every entry of the folder, hidden ones included, by name.
    [[nodiscard]] std::vector<std::string> entries() const {
        std::vector<std::string> names;
        std::error_code ignored;
        // With the error_code form, a folder that does not exist gives an empty list instead of
        // throwing.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            names.push_back(entry.path().filename().string());
        }
        // Sorting makes comparisons independent of the order the directory returns.
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string makeRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "twn-stores-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
        return pattern;
    }

    const std::string root = makeRoot();
    const std::string folder = root + "/data/documents";
    asio::thread_pool pool{2};
    test::TestLoop loop;
    FileDocumentStore store{folder, pool};
};

}  // namespace twn::shared::storage::testing
