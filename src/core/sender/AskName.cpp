/*
 * Asks a known device for the Hello it gives itself. It tries the connector's candidates in order,
 * at most ASK_NAME_CANDIDATES of them, and handshakes each against `expected`. The first candidate
 * that proves the device is reported to the connector and closed with Cancel, and its peer Hello
 * is returned.
 */
#include "core/sender/AskName.hpp"

#include "core/channel/Handshake.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/session/Closing.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace twn::core::sender {

asio::awaitable<std::optional<protocol::message::Hello>> askName(Connector& connector,
                                                                 const crypto::CryptoProvider& crypto,
                                                                 const channel::DeviceIdentity& identity,
                                                                 protocol::message::Hello hello,
                                                                 protocol::DeviceId expected, async::Clock& clock) {
    namespace msg = protocol::message;
    std::vector<CandidatePtr> candidates = co_await connector.candidates();
    // Candidates past the limit are dropped, not kept for later: with 10 listed, only the first 8
    // are ever opened.
    if (candidates.size() > ASK_NAME_CANDIDATES) candidates.resize(ASK_NAME_CANDIDATES);
    for (const auto& candidate : candidates) {
        auto connection = co_await candidate->open();
        // An unreachable candidate is skipped without any message.
        if (!connection) continue;
        auto result = co_await channel::connect(std::move(connection), crypto, identity, hello, expected, clock,
                                                channel::Handshake::HANDSHAKE_TIMEOUT);
        if (auto* established = std::get_if<channel::handshake_result::Established>(&result)) {
            connector.authenticated(candidate);
            msg::ControlMessage cancel = msg::Cancel{};
            (void)co_await session::Closing::sendTerminal(established->channel, std::move(cancel), clock);
            co_return std::move(established->peerHello);
        }
        // An invalid Hello is answered with Error "invalid_message" before moving on; any other
        // handshake failure just moves on.
        if (auto* invalid = std::get_if<channel::handshake_result::InvalidHello>(&result)) {
            msg::ControlMessage error = msg::Error{msg::ErrorCode::InvalidMessage, std::nullopt};
            (void)co_await session::Closing::sendTerminal(invalid->channel, std::move(error), clock);
        }
    }
    co_return std::nullopt;
}

}  // namespace twn::core::sender
