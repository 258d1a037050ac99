#pragma once
// A receiving device for sender tests: one identity that answers any number of connections over
// in-memory pipes, each with the real responder handshake and then a script the test chooses. Each
// connection's link records the control messages the device read and the data bytes; the device
// counts the pipe ends the code under test has left open.

#include "PipeConnection.hpp"
#include "ScriptedPeer.hpp"
#include "TestLoop.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/Hello.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::test {

class FakeDevice {
public:
    /// What one connection carried.
    struct Link {
        /// The control messages the device read, in order.
        std::vector<core::protocol::message::ControlMessage> messages;
        /// Data bytes the device read.
        std::int64_t dataBytes = 0;
        bool established = false;
        /// The script has ended (and the device closed its end).
        bool ended = false;
    };
    using Channel = std::shared_ptr<core::channel::SecureChannel>;
    using Script = std::function<asio::awaitable<void>(Channel, std::shared_ptr<Link>)>;

    explicit FakeDevice(TestLoop& loop, core::protocol::message::Hello hello = deviceHello("Peer"));
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
    /// Ends every script and closes the device's ends.
    ~FakeDevice();

    [[nodiscard]] const core::channel::DeviceIdentity& identity() const { return identity_; }
    /// An identity made for the code under test.
    [[nodiscard]] const core::channel::DeviceIdentity& ourIdentity() const { return ourIdentity_; }

    /// A new connection that this device answers with the responder handshake and then `script`;
    /// gives the end for the code under test.
    std::shared_ptr<PipeConnection> answer(Script script);
    [[nodiscard]] const std::vector<std::shared_ptr<Link>>& links() const { return links_; }
    /// Ends handed out that the code under test has not closed.
    [[nodiscard]] std::size_t openEnds() const;

    // --- steps for scripts ---

    /// The next control message (recorded in `link`), skipping pings and counting data; none once the
    /// input has ended or was lost.
    static asio::awaitable<std::optional<core::protocol::message::ControlMessage>> nextControl(
        Channel channel, std::shared_ptr<Link> link);
    static asio::awaitable<void> send(Channel channel, core::protocol::message::ControlMessage message);
    /// Reads and records until the input ends.
    static asio::awaitable<void> listen(Channel channel, std::shared_ptr<Link> link);

    // --- scripts ---

    /// Closes the connection right after the handshake.
    static asio::awaitable<void> dropAtOnce(Channel channel, std::shared_ptr<Link> link);
    /// Reads the Offer, then closes.
    static asio::awaitable<void> dropAfterOffer(Channel channel, std::shared_ptr<Link> link);
    /// Accepts everything from the start, then reads on without ever answering.
    static asio::awaitable<void> acceptAndStall(Channel channel, std::shared_ptr<Link> link);
    /// Accepts everything from the start and sends Complete once every item is done.
    static asio::awaitable<void> complete(Channel channel, std::shared_ptr<Link> link);

private:
    static asio::awaitable<void> serve(std::shared_ptr<PipeConnection> end, std::shared_ptr<Script> script,
                                       std::shared_ptr<Link> link, const core::channel::DeviceIdentity& identity,
                                       core::protocol::message::Hello hello, core::async::Clock& clock);

    TestLoop& loop_;
    core::protocol::message::Hello hello_;
    core::channel::DeviceIdentity identity_;
    core::channel::DeviceIdentity ourIdentity_;
    std::vector<std::shared_ptr<PipeConnection>> ours_;
    std::vector<std::shared_ptr<PipeConnection>> theirs_;
    std::vector<std::shared_ptr<Link>> links_;
    core::async::TaskScope scope_;
};

}  // namespace twn::test
