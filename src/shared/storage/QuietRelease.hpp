#pragma once
// Memory given back to the system once a busy spell is over. glibc keeps the blocks a large
// document passed through for reuse, and returns pages only from the top of a heap: an idle
// process would hold about as much again as its largest document. A trim after every save costs
// more than the save (its pages fault in again at the next one), so the release waits until the
// saves have been quiet for a while, on a thread of its own that touches nothing of the program.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace twn::shared::storage {

class QuietRelease {
public:
    /// How long the allocator's release waits after the last `touched`.
    static constexpr std::chrono::milliseconds QUIET{2000};

    /// Calls `release` once `quiet` has passed since the last `touched`. Starts no thread yet.
    QuietRelease(std::chrono::milliseconds quiet, std::function<void()> release);
    QuietRelease(const QuietRelease&) = delete;
    QuietRelease& operator=(const QuietRelease&) = delete;
    /// Returns promptly, dropping a release still waiting.
    ~QuietRelease();

    /// Moves the release to `quiet` from now; returns at once. The first call starts the thread.
    void touched();

    /// The process's one release of the allocator's freed memory (malloc_trim where glibc is the
    /// allocator, nothing elsewhere).
    static QuietRelease& allocator();

private:
    void releaseWhenDue(const std::stop_token& stop);

    const std::chrono::milliseconds quiet_;
    const std::function<void()> release_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    // Last: stopped and joined before the state it waits on goes.
    std::jthread thread_;
};

}  // namespace twn::shared::storage
