#pragma once
// Memory given back to the system once a busy spell is over. glibc keeps the blocks a large
// document passed through for reuse, and returns pages only from the top of a heap: an idle
// process would hold about as much again as its largest document. A trim after every save costs
// more than the save (its pages fault in again at the next one), so the release waits until the
// saves have been quiet for a while, on a thread of its own that touches nothing of the program.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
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

    /// Keeps a `beforeRelease` callback registered while it lives; its end waits for a run of
    /// the callback in progress.
    class Hook {
    public:
        Hook() = default;
        Hook(Hook&& other) noexcept;
        Hook& operator=(Hook&& other) noexcept;
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;
        ~Hook();

    private:
        friend class QuietRelease;
        using Position = std::list<std::function<void()>>::iterator;
        Hook(QuietRelease* release, Position position) : release_(release), position_(position) {}
        void reset();

        QuietRelease* release_ = nullptr;
        Position position_{};
    };

    /// Has `drop` called on the release's thread just before each release, while the hook lives:
    /// memory that only speeds up the next busy spell goes back with the rest. `drop` must not
    /// call into this release.
    [[nodiscard]] Hook beforeRelease(std::function<void()> drop);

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
    // Apart from mutex_, so that a hook's end never waits for a `touched`, nor a drop for one.
    std::mutex hooksMutex_;
    std::list<std::function<void()>> hooks_;
    // Last: stopped and joined before the state it waits on goes.
    std::jthread thread_;
};

}  // namespace twn::shared::storage
