/*
 * Tests askName, which takes the candidates a Connector returns, opens them in order and
 * handshakes over a connection that opens, to ask the device with the given id for its name. The
 * Candidates connector wraps each scripted connection in a FunctionCandidate. It counts every open
 * and records each candidate it is told has authenticated. The cases check that null connections
 * are passed over, that a peer proving another device id gives no answer, and that only eight of
 * ten candidates are opened.
 */
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/session/AskName.hpp"
#include "core/session/FunctionCandidate.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace twn::core::session {
namespace {

namespace message = protocol::message;

// Candidates that open the given connections (null: unreachable) and count their opens.
struct Candidates final : Connector {
    // One entry per candidate, in order; build() must run after this is filled, since made is
    // derived from it.
    std::vector<std::shared_ptr<channel::RawConnection>> connections;
    std::vector<CandidatePtr> made;
    int opened = 0;
    // Candidates passed to authenticated, in call order; the tests expect at most one, the
    // candidate that reached the wanted device.
    std::vector<CandidatePtr> told;

    // Each lambda captures this, so the connector must outlive every open; opened counts every
    // call, including those that yield null.
    void build() {
        for (auto& connection : connections) {
            auto open = std::make_shared<const FunctionCandidate::OpenFunction>(
                [this, connection]() -> asio::awaitable<std::shared_ptr<channel::RawConnection>> {
                    ++opened;
                    co_return connection;
                });
            made.push_back(std::make_shared<FunctionCandidate>(open));
        }
    }
    bool discovers() const override { return false; }
    void authenticated(const CandidatePtr& candidate) override { told.push_back(candidate); }
    asio::awaitable<std::vector<CandidatePtr>> candidates() override { co_return made; }
};

TEST(AskName, AsksOverTheThirdCandidateAfterTwoUnreachableOnes) {
    test::TestLoop loop;
    test::ScriptedPeer peer(loop);
    Candidates connector;
    // Two unreachable candidates come first, so askName must pass over both nulls and reach
    // made[2].
    connector.connections = {nullptr, nullptr, peer.ourEnd()};
    connector.build();
    // The peer's side of the handshake is started before askName runs, so the scripted peer
    // answers when the asker connects.
    peer.startHandshake();
    auto asking = loop.start(askName(connector, crypto::platformCryptoProvider(), peer.ourIdentity(),
                                     test::deviceHello("Us"), peer.identity().deviceId(), loop.clock));
    // After the handshake the asker sends a Cancel and ends its output, which the peer checks
    // before the task is finished.
    peer.requireEstablished();
    peer.expect<message::Cancel>();
    peer.expectEndOfStream();
    loop.finish(asking);
    const auto answer = asking.result();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->name, "Peer");
    ASSERT_EQ(connector.told.size(), 1U);
    // Compared by pointer: the told candidate must be made[2], the one whose connection was the
    // peer's end.
    EXPECT_EQ(connector.told[0], connector.made[2]);
}

TEST(AskName, PassesOverAnotherDeviceAndOpensAtMostEight) {
    test::TestLoop loop;
    test::ScriptedPeer peer(loop);
    Candidates connector;
    connector.connections = {peer.ourEnd()};
    // One reachable connection to the wrong device, then nine nulls: ten candidates in all.
    for (int i = 0; i < 9; ++i) connector.connections.push_back(nullptr);
    connector.build();
    peer.startHandshake();
    // The peer proves its own id, not the one asked for.
    auto asking = loop.start(askName(connector, crypto::platformCryptoProvider(), peer.ourIdentity(),
                                     test::deviceHello("Us"), peer.ourIdentity().deviceId(), loop.clock));
    loop.finish(asking);
    EXPECT_FALSE(asking.result().has_value());
    // Eight opens out of ten: the mismatched device plus seven nulls, so the passed-over device
    // counts toward the limit.
    EXPECT_EQ(connector.opened, 8);
    EXPECT_TRUE(connector.told.empty());
}

}  // namespace
}  // namespace twn::core::session
