/*
 * Tests InstanceLock, which takes "receiving.lock" in a data folder so that one holder at a time
 * receives with it. A second acquire is refused with `heldElsewhere()` true, whether it comes from
 * the same process or a forked one, and a lock in another folder is separate. A moved lock stays
 * held until its last owner ends, and a process that exits without running destructors frees it. A
 * missing folder is a failure with `heldElsewhere()` false.
 */
#include "shared/desktop/InstanceLock.hpp"

#include "support/TempFolder.hpp"

#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

/// Whether taking the lock failed because another holds it; none when it was taken.
std::optional<bool> refusedAsHeld(const std::string& folder) {
    try {
        // The lock taken here is released again when the function returns.
        InstanceLock lock = InstanceLock::acquire(folder);
        return std::nullopt;
    } catch (const InstanceLockException& e) {
        return e.heldElsewhere();
    }
}

TEST(InstanceLockTest, OneHolderPerDataFolderEvenWithinOneProcess) {
    test::TempFolder data;
    test::TempFolder other;
    std::optional<InstanceLock> first = InstanceLock::acquire(data.path());
    EXPECT_EQ(first->path(), data / "receiving.lock");
    try {
        (void)InstanceLock::acquire(data.path());
        FAIL() << "a second lock was taken";
    } catch (const InstanceLockException& e) {
        EXPECT_TRUE(e.heldElsewhere());
        EXPECT_EQ(std::string(e.what()),
                  "another Tarnwick process is already receiving with the data folder " + data.path());
    }
    // Another data folder is another lock.
    EXPECT_EQ(refusedAsHeld(other.path()), std::nullopt);

    // The lock moves with the object: resetting the moved-from optional frees nothing.
    InstanceLock moved = std::move(*first);
    first.reset();
    EXPECT_EQ(refusedAsHeld(data.path()), true);
    { InstanceLock gone = std::move(moved); }
    EXPECT_EQ(refusedAsHeld(data.path()), std::nullopt);
}

TEST(InstanceLockTest, ASecondProcessIsRefusedUntilTheHolderEnds) {
    test::TempFolder data;
    {
        InstanceLock held = InstanceLock::acquire(data.path());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child's exit status carries the answer. `_exit` skips the test framework's teardown
        // in the child.
        if (child == 0) ::_exit(refusedAsHeld(data.path()) == true ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process was not refused";
    }

    // A holder that ends without giving the lock up (no destructor runs) frees it all the same.
    int ready[2];
    int finish[2];
    // `ready` tells the parent the child holds the lock; `finish` tells the child to end.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        std::optional<InstanceLock> lock;
        try {
            lock.emplace(InstanceLock::acquire(data.path()));
        } catch (...) {
            ::_exit(1);
        }
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        // The child blocks here holding the lock, then `_exit` ends it without running the lock's
        // destructor.
        if (::read(finish[0], &byte, 1) != 1) ::_exit(1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(refusedAsHeld(data.path()), true);
    ASSERT_EQ(::write(finish[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the holder has exited, the lock can be taken again.
    EXPECT_EQ(refusedAsHeld(data.path()), std::nullopt);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

TEST(InstanceLockTest, AMissingDataFolderIsAFailureNotAnotherHolder) {
    test::TempFolder root;
    try {
        (void)InstanceLock::acquire(root / "missing");
        FAIL() << "a lock was taken in a missing folder";
    } catch (const InstanceLockException& e) {
        EXPECT_FALSE(e.heldElsewhere());
        EXPECT_EQ(std::string(e.what()),
                  "cannot lock " + root / "missing/receiving.lock" + ": No such file or directory");
    }
}

}  // namespace
}  // namespace twn::shared::desktop
