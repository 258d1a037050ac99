#pragma once
// The sending side of one conversation with one receiver over one authenticated connection: the
// confirmation of the device, the offer and its answer, the plan from what the receiver already
// holds, the items themselves with this side's and the receiver's holds, and every way it ends.
// The transfer sender makes one session per attempt; the transfer outlives it.

#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Signal.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/channel/Peer.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/sender/OutboundOutcome.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SenderState.hpp"
#include "core/session/MonitoredConnection.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::core::sender {

class SenderSession {
public:
    /// Asks the user whether to send to this device; may wait as long as the user takes.
    using Confirm = std::function<asio::awaitable<bool>(channel::Peer, protocol::message::Hello)>;

    struct Ready {
        std::shared_ptr<SenderSession> session;
        channel::Peer peer;
        protocol::message::Hello peerHello;
    };
    struct NoSession {
        std::optional<channel::HandshakeFailure> failure;
    };
    using ConnectResult = std::variant<Ready, NoSession>;

    /// The largest Data record this side writes, whatever the receiver takes.
    static constexpr std::int32_t MAX_DATA_RECORD = 262144;
    /// Data records each read of an item's source fills, at most: fewer, larger hand-offs between
    /// the file threads and the core thread.
    static constexpr std::size_t RECORDS_PER_READ = 4;

    /// Runs the handshake as initiator over `connection` (monitored on `clock`) and makes a session
    /// for `transfer` when it establishes a channel. Nothing is read or written beyond the handshake
    /// and no task is started until `run`. `pool` hashes prefixes off the core thread; `clock`,
    /// `crypto` and `pool` must outlive the session.
    [[nodiscard]] static asio::awaitable<ConnectResult> connect(
        std::shared_ptr<channel::RawConnection> connection, const crypto::CryptoProvider& crypto,
        const channel::DeviceIdentity& identity, protocol::message::Hello hello,
        std::optional<protocol::DeviceId> expectedPeer, std::shared_ptr<OutboundTransfer> transfer, Confirm confirm,
        async::Clock& clock, asio::thread_pool& pool);

    SenderSession(const SenderSession&) = delete;
    SenderSession& operator=(const SenderSession&) = delete;
    ~SenderSession();

    /// Carries the whole conversation and gives how it ended. Called once. Every way out closes the
    /// channel and ends every task the conversation started.
    [[nodiscard]] asio::awaitable<OutboundOutcome> run();

    /// The user's cancel: any thread, any number of times, before or during `run`.
    void cancel() { cancelSignal_.complete(); }
    /// Closes the channel at once: a pending read ends as a lost connection, writes fail.
    void closeNow() noexcept { channel_->close(); }

    [[nodiscard]] const async::Observable<SenderState>& state() const { return state_; }
    /// The user's answer in this session's confirmation, once given.
    [[nodiscard]] bool confirmedByUser() const { return confirmedByUser_.load(std::memory_order_acquire); }
    [[nodiscard]] const protocol::message::Hello& peerHello() const { return peerHello_; }

    class Conversation;

private:
    SenderSession(std::shared_ptr<channel::SecureChannel> channel,
                  std::shared_ptr<session::MonitoredConnection> connection, protocol::message::Hello peerHello,
                  const crypto::CryptoProvider& crypto, std::shared_ptr<OutboundTransfer> transfer, Confirm confirm,
                  async::Clock& clock, asio::thread_pool& pool);

    friend class Conversation;

    std::shared_ptr<channel::SecureChannel> channel_;
    std::shared_ptr<session::MonitoredConnection> connection_;
    protocol::message::Hello peerHello_;
    const crypto::CryptoProvider& crypto_;
    std::shared_ptr<OutboundTransfer> transfer_;
    Confirm confirm_;
    async::Clock& clock_;
    asio::thread_pool& pool_;
    std::int64_t total_ = 0;
    async::Observable<SenderState> state_;
    async::Signal cancelSignal_;
    std::atomic<bool> confirmedByUser_{false};
};

}  // namespace twn::core::sender
