#pragma once
// Stores on a real document folder whose file work a test can hold back, to cancel a store's
// caller while its write waits: what the store shows afterwards must match what it wrote.

#include "BlockablePool.hpp"
#include "TempFolder.hpp"
#include "TestLoop.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"

#include <exception>
#include <vector>

namespace twn::test {

struct StoresOnDisk {
    /// Starts `work`, lets it run until its file work waits in the held pool, cancels it there, then
    /// lets the pool go on and runs the loop until the task has ended, whatever its outcome.
    template <class T>
    void cancelDuringWrite(asio::awaitable<T> work) {
        files.block();
        auto task = loop.start(std::move(work));
        loop.idle();
        task.cancel();
        loop.idle();
        files.release();
        loop.finishInRealTime(task);
    }

    TestLoop loop;
    TempFolder folder;
    BlockablePool files;
    shared::storage::FileDocumentStore documents{folder.path(), files.pool};
    std::vector<std::exception_ptr> reports;
    shared::storage::DocumentWrites writes{[this](std::exception_ptr failure) { reports.push_back(failure); }};
};

}  // namespace twn::test
