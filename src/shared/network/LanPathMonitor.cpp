#include "shared/network/LanPathMonitor.hpp"

#include "core/async/Uncancellable.hpp"
#include "shared/network/Rtnetlink.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace twn::shared::network {

namespace {

// Larger than any datagram the kernel sends for a dump part or an event.
constexpr std::size_t RECEIVE_BUFFER = 65536;

struct Received {
    enum class Kind { Batch, Lost, Broken };
    Kind kind = Kind::Batch;
    RtnetlinkBatch batch;
};

// One NETLINK_ROUTE socket subscribed to link and address changes, on the caller's executor.
// The descriptor closes it on every way out.
class RouteSocket {
public:
    static std::optional<RouteSocket> open(const asio::any_io_executor& executor) {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) return std::nullopt;
        asio::posix::stream_descriptor descriptor(executor);
        std::error_code error;
        descriptor.assign(fd, error);
        if (error) {
            ::close(fd);
            return std::nullopt;
        }
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return std::nullopt;
        return RouteSocket(std::move(descriptor));
    }

    [[nodiscard]] bool request(DumpKind kind, std::uint32_t sequence) {
        const std::vector<std::uint8_t> message = dumpRequest(kind, sequence);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        for (;;) {
            const ssize_t sent = ::sendto(descriptor_.native_handle(), message.data(), message.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
            if (sent == static_cast<ssize_t>(message.size())) return true;
            if (sent < 0 && errno == EINTR) continue;
            return false;
        }
    }

    /// The next datagram from the kernel. `Lost` when the kernel dropped messages for want of room
    /// (or one did not fit), `Broken` when the socket failed otherwise.
    asio::awaitable<Received> receive() {
        for (;;) {
            sockaddr_nl source{};
            iovec part{buffer_.data(), buffer_.size()};
            msghdr header{};
            header.msg_name = &source;
            header.msg_namelen = sizeof(source);
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            const ssize_t size = ::recvmsg(descriptor_.native_handle(), &header, MSG_DONTWAIT);
            if (size < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOBUFS) co_return Received{Received::Kind::Lost, {}};
                if (errno != EAGAIN && errno != EWOULDBLOCK) co_return Received{Received::Kind::Broken, {}};
                co_await descriptor_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
                continue;
            }
            // Only the kernel speaks for the tables; anything another process sends is ignored.
            if (header.msg_namelen < sizeof(source) || source.nl_pid != 0) continue;
            if ((header.msg_flags & MSG_TRUNC) != 0) co_return Received{Received::Kind::Lost, {}};
            Received received;
            received.batch =
                parseRtnetlink(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(size)));
            co_return received;
        }
    }

private:
    explicit RouteSocket(asio::posix::stream_descriptor descriptor)
        : descriptor_(std::move(descriptor)), buffer_(RECEIVE_BUFFER) {}

    asio::posix::stream_descriptor descriptor_;
    std::vector<std::uint8_t> buffer_;
};

struct Applied {
    bool ended = false;    // the dump with the sequence asked about has ended
    bool refused = false;  // the request with that sequence was refused
};

Applied apply(NetworkFacts& facts, RtnetlinkBatch& batch, std::optional<std::uint32_t> dumping) {
    Applied applied;
    for (RtnetlinkEvent& event : batch.events) {
        if (auto* update = std::get_if<LinkUpdate>(&event)) {
            // Only Ethernet-type links can be Wi-Fi; the others need no look at sysfs.
            update->link.wireless = update->link.type == ARPHRD_ETHER &&
                                    hasWirelessEntry(LanPathMonitor::CLASS_NET_ROOT, update->link.name);
            facts.setLink(std::move(update->link));
        } else if (const auto* removal = std::get_if<LinkRemoval>(&event)) {
            facts.removeLink(removal->index);
        } else if (const auto* added = std::get_if<AddressUpdate>(&event)) {
            facts.setAddress(added->address);
        } else if (const auto* removed = std::get_if<AddressRemoval>(&event)) {
            facts.removeAddress(removed->address);
        } else if (const auto* end = std::get_if<DumpEnd>(&event)) {
            if (end->sequence == dumping) applied.ended = true;
        } else if (const auto* failed = std::get_if<RequestFailed>(&event)) {
            if (failed->sequence == dumping) applied.refused = true;
        }
    }
    return applied;
}

enum class DumpOutcome { Complete, Redo, Broken };

// Learns every link and then every address. Events that arrive meanwhile are applied in the order
// they come, which is the order the kernel made them in. A dump already asked for always runs to its
// end (the kernel takes no second one meanwhile); a loss or an interruption on the way asks for another.
asio::awaitable<DumpOutcome> dump(RouteSocket& socket, NetworkFacts& facts, std::uint32_t& sequence) {
    bool redo = false;
    for (const DumpKind kind : {DumpKind::Links, DumpKind::Addresses}) {
        const std::uint32_t asked = ++sequence;
        if (!socket.request(kind, asked)) co_return DumpOutcome::Broken;
        for (;;) {
            Received received = co_await socket.receive();
            if (received.kind == Received::Kind::Broken) co_return DumpOutcome::Broken;
            if (received.kind == Received::Kind::Lost) {
                redo = true;
                continue;
            }
            if (received.batch.dumpInterrupted) redo = true;
            const Applied applied = apply(facts, received.batch, asked);
            if (applied.refused) co_return DumpOutcome::Broken;
            if (applied.ended) break;
        }
        if (redo) co_return DumpOutcome::Redo;
    }
    co_return DumpOutcome::Complete;
}

// A report per watched type whose summary changed since its last one (every type's first report
// included). True once the predicate holds for one.
bool report(const NetworkFacts& facts, std::array<std::optional<PathSummary>, WATCHED_TYPES.size()>& reported,
            bool (*predicate)(const PathSummary&, bool)) {
    for (std::size_t i = 0; i < WATCHED_TYPES.size(); ++i) {
        PathSummary path = facts.summary(WATCHED_TYPES[i]);
        if (reported[i] && *reported[i] == path) continue;
        const bool first = !reported[i];
        if (predicate(path, first)) return true;
        reported[i] = std::move(path);
    }
    return false;
}

// Stands for a usable path when the kernel cannot be asked: a send then simply tries to connect.
PathSummary assumedUsable() {
    PathSummary path;
    path.links.push_back(PathSummary::Link{0, {PathSummary::Address{}}});
    return path;
}

}  // namespace

asio::awaitable<void> LanPathMonitor::awaitAvailable() {
    constexpr Predicate usable = [](const PathSummary& path, bool) { return path.usable(); };
    co_await whenAnyPath(usable);
}

asio::awaitable<void> LanPathMonitor::awaitChange() {
    constexpr Predicate usableLater = [](const PathSummary& path, bool first) { return !first && path.usable(); };
    co_await whenAnyPath(usableLater);
}

asio::awaitable<void> LanPathMonitor::whenAnyPath(Predicate predicate) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::optional<RouteSocket> socket = RouteSocket::open(executor);
    std::array<std::optional<PathSummary>, WATCHED_TYPES.size()> reported;
    NetworkFacts facts;
    std::uint32_t sequence = 0;
    bool broken = !socket;
    while (!broken) {
        facts.clear();
        const DumpOutcome outcome = co_await dump(*socket, facts, sequence);
        if (outcome == DumpOutcome::Broken) break;
        if (outcome == DumpOutcome::Redo) continue;
        if (report(facts, reported, predicate)) co_return;
        for (;;) {
            Received received = co_await socket->receive();
            if (received.kind == Received::Kind::Lost) break;
            if (received.kind == Received::Kind::Broken) {
                broken = true;
                break;
            }
            // A dump end or refusal here belongs to no dump of ours: there is none running.
            apply(facts, received.batch, std::nullopt);
            if (report(facts, reported, predicate)) co_return;
        }
    }
    // The kernel cannot be asked: one usable first report, then no news (a change would never show).
    socket.reset();
    if (predicate(assumedUsable(), true)) co_return;
    co_await core::async::forever();
}

}  // namespace twn::shared::network
