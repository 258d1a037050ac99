// A send to a device that discovery has not sighted, through the advertised connector as the engine
// makes it: the user's cancel is not kept waiting for the sighting or for news of the device.

#include "OutgoingFixture.hpp"

#include "core/discovery/DeviceRegistry.hpp"
#include "shared/app/AdvertisedConnector.hpp"

#include <algorithm>

namespace twn::shared::app::testing {
namespace {

class OutgoingUnsightedTest : public OutgoingFixture {
protected:
    // The sends reach into the registry: they end before it goes.
    ~OutgoingUnsightedTest() override { stop(); }

    SendTarget toUnsighted() {
        core::discovery::DeviceRegistry::OpenFunction nobody =
            [](core::discovery::Endpoint) -> asio::awaitable<std::shared_ptr<core::channel::RawConnection>> {
            co_return nullptr;
        };
        const core::protocol::DeviceId id = device.identity().deviceId();
        auto connector =
            std::make_shared<AdvertisedConnector>(registry.connectorFor(id, nobody), registry, id, loop.clock);
        return SendTarget{id, "Phone", std::move(connector)};
    }

    core::discovery::DeviceRegistry registry{device.ourIdentity().deviceId()};
};

TEST_F(OutgoingUnsightedTest, ACancelWhileTheDeviceIsNotSightedEndsTheSendAtOnce) {
    struct Case {
        const char* name;
        core::async::Duration cancelAt;
    };
    const Case cases[] = {
        {"during the sighting wait", 1s},
        {"after the sighting wait, waiting for news of the device", 5s},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::async::TimeMark began = loop.clock.now();
        auto sent = process->outgoing.send(toUnsighted(), files({1000}));
        loop.idle();
        loop.advance(c.cancelAt);
        sent->cancel();
        until([this] { return process->outgoing.active().value().empty(); }, "the send ended");
        EXPECT_EQ(loop.clock.now() - began, c.cancelAt);

        const auto ended = nextEndedNow();
        EXPECT_EQ(ended.transfer, sent);
        EXPECT_EQ(sender::toString(ended.result), "Cancelled(byPeer=false)");
        const auto rows = sentRows();
        const auto row = std::find_if(rows.begin(), rows.end(), [&sent](const history::HistoryEntry& entry) {
            return entry.transferId == sent->offer().transferId;
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->outcome, HistoryOutcome::Cancelled);
        EXPECT_TRUE(device.links().empty());
    }
}

}  // namespace
}  // namespace twn::shared::app::testing
