/*
 * Implements the pipe pair around one Shared object that both ends hold, made up of a mutex, the
 * state of each end (End) and a byte queue for each direction (Inbound). read, write and
 * shutdownOutput queue an operation that wraps its asio handler, then call settle. settle moves
 * bytes from writers into the peer's queue, up to capacity, and from queues into readers, until
 * nothing more changes. Finished operations are collected as Completions under the lock and
 * delivered after it is released. close and the fault setters run the same way through update, and
 * cancellation finds a queued operation by its id.
 */
#include "PipeConnection.hpp"

#include "core/channel/ConnectionLostException.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

namespace twn::test {

namespace {

using core::channel::ConnectionLostException;

// A suspended read or write, completed exactly once by whoever removes it from its queue under the
// pipe's lock: the pipe itself, a cancellation, or a close.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void complete(std::exception_ptr failure, std::int32_t value) = 0;
};

template <typename Handler>
class WaiterFor final : public Waiter {
public:
    explicit WaiterFor(Handler handler) : handler_(std::move(handler)) {}

    // Posts to the handler's associated executor instead of calling it here, so the awaiting
    // coroutine resumes on its own executor and not on the thread that settled the pipe.
    void complete(std::exception_ptr failure, std::int32_t value) override {
        auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, [handler = std::move(handler_), failure, value]() mutable {
            // Read handlers take (exception_ptr, int32_t); write handlers were initiated as
            // void(exception_ptr), so for them the value is dropped.
            if constexpr (std::is_invocable_v<Handler, std::exception_ptr, std::int32_t>) {
                std::move(handler)(failure, value);
            } else {
                (void)value;
                std::move(handler)(failure);
            }
        });
    }

private:
    Handler handler_;
};

struct ReadOp {
    std::uint64_t id;
    std::span<std::uint8_t> buffer;
    std::unique_ptr<Waiter> waiter;
};

// copied counts the bytes already moved into the peer's queue. A write finishes only once all of
// them are copied, so one large write can take several settle passes.
struct WriteOp {
    std::uint64_t id;
    std::span<const std::uint8_t> bytes;
    bool fin;
    std::unique_ptr<Waiter> waiter;
    std::size_t copied = 0;
};

// State of one end. readLimit 0 means no limit; written only grows, so it still counts bytes that
// were later dropped by a close or reset.
struct End {
    bool closed = false;
    bool outputShut = false;
    bool endReturned = false;  // a read returned END_OF_STREAM: every later read does too
    std::optional<std::string> readFailure;
    std::optional<std::string> writeFailure;
    std::size_t readLimit = 0;
    std::size_t written = 0;
    std::deque<ReadOp> readers;
    std::deque<WriteOp> writers;
};

// Bytes on their way to one end.
struct Inbound {
    std::deque<std::uint8_t> bytes;
    bool ended = false;
};

struct Completion {
    std::unique_ptr<Waiter> waiter;
    std::exception_ptr failure;
    std::int32_t value;
};

std::exception_ptr lost(const std::string& message) {
    return std::make_exception_ptr(ConnectionLostException(message));
}

std::exception_ptr aborted() {
    return std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
}

// Runs after the lock is released; complete only posts, so no handler runs inside this call.
void deliver(std::vector<Completion>& done) {
    for (auto& c : done) c.waiter->complete(c.failure, c.value);
    done.clear();
}

}  // namespace

struct PipeConnection::Shared {
    explicit Shared(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    const std::size_t capacity;
    std::optional<std::string> resetMessage;
    End ends[2];
    Inbound toward[2];
    std::uint64_t nextId = 1;

    // The order of the checks decides which message wins: reset, then this end's own close, then
    // an injected failure, then the peer's close. If both ends are closed, a write gets "closed".
    std::optional<std::string> writeFailure(int side) const {
        if (resetMessage) return resetMessage;
        if (ends[side].closed) return "closed";
        if (ends[side].writeFailure) return ends[side].writeFailure;
        if (ends[1 - side].closed) return "connection reset by peer";
        return std::nullopt;
    }

    // The peer closing is not a read failure here: it only marks this end's queue ended, so the
    // bytes already written are still read.
    std::optional<std::string> readFailure(int side) const {
        if (resetMessage) return resetMessage;
        if (ends[side].closed) return "closed";
        return ends[side].readFailure;
    }

    // Bytes on their way to this end are dropped since nothing can read them any more, and the
    // peer's queue is marked ended so it reads END_OF_STREAM once drained.
    void closeLocked(int side) {
        ends[side].closed = true;
        toward[side].bytes.clear();
        toward[1 - side].ended = true;
    }

    // Moves bytes from writers to readers and finishes every operation that can finish.
    void settle(std::vector<Completion>& done) {
        bool progress = true;
        while (progress) {
            progress = false;
            for (int side = 0; side < 2; ++side) progress |= pumpWriters(side, done);
            for (int side = 0; side < 2; ++side) progress |= pumpReaders(side, done);
        }
    }

    // Serves only the front writer. A partly copied write stays at the front and breaks the loop,
    // so later writes on the same end never overtake it and bytes keep their order.
    bool pumpWriters(int side, std::vector<Completion>& done) {
        End& end = ends[side];
        Inbound& out = toward[1 - side];
        bool progress = false;
        while (!end.writers.empty()) {
            WriteOp& op = end.writers.front();
            std::exception_ptr failure;
            if (auto message = writeFailure(side)) {
                failure = lost(*message);
            } else if (end.outputShut) {
                failure = lost("output shut down");
            } else if (op.fin) {
                end.outputShut = true;
                out.ended = true;
            } else {
                // n is 0 when the peer's queue is full. Empty non-fin writes never reach this
                // queue, because startWrite finishes them itself, so copied < size holds and the
                // loop breaks.
                const std::size_t n = std::min(capacity - out.bytes.size(), op.bytes.size() - op.copied);
                const auto from = op.bytes.begin() + static_cast<std::ptrdiff_t>(op.copied);
                out.bytes.insert(out.bytes.end(), from, from + static_cast<std::ptrdiff_t>(n));
                op.copied += n;
                end.written += n;
                progress |= n > 0;
                if (op.copied < op.bytes.size()) break;
            }
            done.push_back({std::move(op.waiter), failure, 0});
            end.writers.pop_front();
            progress = true;
        }
        return progress;
    }

    // Checks come in a fixed order. A returned END_OF_STREAM repeats even after a close or reset,
    // and failures come before data, so buffered bytes are not read after failReads. A read
    // returns what is there without waiting to fill its buffer: with 10 bytes waiting, an 8-byte
    // buffer and readLimit 3, it returns 3.
    bool pumpReaders(int side, std::vector<Completion>& done) {
        End& end = ends[side];
        Inbound& in = toward[side];
        bool progress = false;
        while (!end.readers.empty()) {
            ReadOp& op = end.readers.front();
            if (end.endReturned) {
                done.push_back({std::move(op.waiter), nullptr, core::channel::RawConnection::END_OF_STREAM});
            } else if (auto message = readFailure(side)) {
                done.push_back({std::move(op.waiter), lost(*message), 0});
            } else if (!in.bytes.empty()) {
                std::size_t n = std::min(op.buffer.size(), in.bytes.size());
                if (end.readLimit > 0) n = std::min(n, end.readLimit);
                std::copy_n(in.bytes.begin(), n, op.buffer.begin());
                in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
                done.push_back({std::move(op.waiter), nullptr, static_cast<std::int32_t>(n)});
            } else if (in.ended) {
                end.endReturned = true;
                done.push_back({std::move(op.waiter), nullptr, core::channel::RawConnection::END_OF_STREAM});
            } else {
                break;
            }
            end.readers.pop_front();
            progress = true;
        }
        return progress;
    }

    // Called from a cancellation slot. If the operation already finished and left its queue, the
    // id matches nothing and nothing happens. settle runs afterwards because closing the end can
    // fail other operations, and withdrawing a writer lets the next writer in line proceed.
    void cancel(int side, std::uint64_t id) {
        std::vector<Completion> done;
        {
            std::lock_guard lock(mutex);
            End& end = ends[side];
            auto reader = std::find_if(end.readers.begin(), end.readers.end(), [&](auto& op) { return op.id == id; });
            if (reader != end.readers.end()) {
                done.push_back({std::move(reader->waiter), aborted(), 0});
                end.readers.erase(reader);
            }
            auto writer = std::find_if(end.writers.begin(), end.writers.end(), [&](auto& op) { return op.id == id; });
            if (writer != end.writers.end()) {
                // Part of its bytes are already in the pipe: the stream is torn, so the end is closed.
                if (writer->copied > 0) closeLocked(side);
                done.push_back({std::move(writer->waiter), aborted(), 0});
                end.writers.erase(writer);
            }
            settle(done);
        }
        deliver(done);
    }

    // Called with the lock held. Every operation gets an id even with no slot connected. The slot
    // handler keeps only a weak pointer, so a cancellation that arrives after both ends are gone
    // does nothing.
    template <typename Handler>
    std::uint64_t watchCancellation(int side, Handler& handler) {
        const std::uint64_t id = nextId++;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            std::weak_ptr<Shared> weak = self();
            slot.assign([weak, side, id](asio::cancellation_type) {
                if (auto shared = weak.lock()) shared->cancel(side, id);
            });
        }
        return id;
    }

    // Applies `change` under the lock, then finishes every operation it made ready.
    template <typename Change>
    void update(Change change) {
        std::vector<Completion> done;
        {
            std::lock_guard lock(mutex);
            change();
            settle(done);
        }
        deliver(done);
    }

    // Valid only because makePair stores weakSelf right after creating the shared_ptr.
    std::shared_ptr<Shared> self();
    std::weak_ptr<Shared> weakSelf;
};

std::shared_ptr<PipeConnection::Shared> PipeConnection::Shared::self() {
    return weakSelf.lock();
}

// Uses new, not make_shared, because the constructor is private. A capacity of 0 becomes 1 here.
std::pair<std::shared_ptr<PipeConnection>, std::shared_ptr<PipeConnection>> PipeConnection::makePair(
    std::size_t capacity) {
    auto shared = std::make_shared<Shared>(std::max<std::size_t>(capacity, 1));
    shared->weakSelf = shared;
    std::shared_ptr<PipeConnection> first(new PipeConnection(shared, 0));
    std::shared_ptr<PipeConnection> second(new PipeConnection(shared, 1));
    return {std::move(first), std::move(second)};
}

// Closing on destruction lets the peer see the end of the stream even if the test never calls
// close.
PipeConnection::~PipeConnection() {
    close();
}

// The closed check makes a second close, including the one from the destructor, do nothing.
void PipeConnection::close() noexcept {
    shared_->update([&] {
        if (!shared_->ends[side_].closed) shared_->closeLocked(side_);
    });
}

// The initiation captures its own shared_ptr, so Shared stays alive while the read is queued even
// if this end is destroyed. settle runs right away, so a read that finds bytes waiting finishes at
// once, though still by a post.
asio::awaitable<std::int32_t> PipeConnection::read(std::span<std::uint8_t> buffer) {
    auto shared = shared_;
    const int side = side_;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::int32_t)>(
        [shared, side, buffer](auto handler) {
            std::vector<Completion> done;
            {
                std::lock_guard lock(shared->mutex);
                const auto id = shared->watchCancellation(side, handler);
                using Handler = decltype(handler);
                shared->ends[side].readers.push_back(
                    {id, buffer, std::make_unique<WaiterFor<Handler>>(std::move(handler))});
                shared->settle(done);
            }
            deliver(done);
        },
        asio::use_awaitable);
}

namespace {

template <typename Shared>
asio::awaitable<void> startWrite(std::shared_ptr<Shared> shared, int side, std::span<const std::uint8_t> bytes,
                                 bool fin) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [shared, side, bytes, fin](auto handler) {
            using Handler = decltype(handler);
            std::vector<Completion> done;
            {
                std::lock_guard lock(shared->mutex);
                // An empty non-fin write succeeds at once, before any failure, close or shutdown
                // is checked, and it gets no cancellation id.
                if (bytes.empty() && !fin) {
                    done.push_back({std::make_unique<WaiterFor<Handler>>(std::move(handler)), nullptr, 0});
                } else {
                    const auto id = shared->watchCancellation(side, handler);
                    shared->ends[side].writers.push_back(
                        {id, bytes, fin, std::make_unique<WaiterFor<Handler>>(std::move(handler))});
                    shared->settle(done);
                }
            }
            deliver(done);
        },
        asio::use_awaitable);
}

}  // namespace

// The fin operation queues behind pending writes, so the output is shut only after they are fully
// copied.
asio::awaitable<void> PipeConnection::shutdownOutput() {
    return startWrite(shared_, side_, {}, true);
}

asio::awaitable<void> PipeConnection::write(std::span<const std::uint8_t> bytes) {
    return startWrite(shared_, side_, bytes, false);
}

// Pending operations on both ends fail in the settle that update runs, through the resetMessage
// checks.
void PipeConnection::reset(const std::string& message) {
    shared_->update([&] {
        shared_->resetMessage = message;
        shared_->toward[0].bytes.clear();
        shared_->toward[1].bytes.clear();
    });
}

void PipeConnection::failReads(const std::string& message) {
    shared_->update([&] { shared_->ends[side_].readFailure = message; });
}

void PipeConnection::failWrites(const std::string& message) {
    shared_->update([&] { shared_->ends[side_].writeFailure = message; });
}

// Nothing is settled here; the limit applies from the next time bytes are handed to a reader.
void PipeConnection::limitReadsTo(std::size_t bytes) {
    std::lock_guard lock(shared_->mutex);
    shared_->ends[side_].readLimit = bytes;
}

bool PipeConnection::isClosed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ends[side_].closed;
}

bool PipeConnection::isPeerClosed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ends[1 - side_].closed;
}

std::size_t PipeConnection::bytesWaiting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->toward[side_].bytes.size();
}

std::size_t PipeConnection::bytesWritten() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ends[side_].written;
}

}  // namespace twn::test
