#pragma once
// The interface services of a peer without a desktop: received texts and notifications become
// events, sends go ahead without asking, the listener sits on one given address and port, and
// discovery and the network monitor stay quiet unless asked for.

#include "Events.hpp"
#include "core/async/Signal.hpp"
#include "core/discovery/ServiceAdvertiser.hpp"
#include "core/discovery/ServiceBrowser.hpp"
#include "core/sender/NetworkMonitor.hpp"
#include "shared/app/SendConfirmer.hpp"
#include "shared/receiving/ListenerFactory.hpp"
#include "shared/transfer/Delivery.hpp"

#include <asio/ip/address.hpp>

#include <cstdint>

namespace twn::test::peer {

/// Prints `text` and `notification` events in place of the clipboard and the desktop's notices.
class PrintingDelivery final : public shared::transfer::Delivery {
public:
    explicit PrintingDelivery(Events& events) : events_(events) {}

    asio::awaitable<void> notification(core::protocol::DeviceId sender,
                                       core::protocol::message::NotificationPayload notification) override;
    asio::awaitable<void> text(core::protocol::DeviceId sender, std::string text) override;

private:
    Events& events_;
};

/// The peer sends only where its command line said: the user has agreed already.
class AgreeingConfirmer final : public shared::app::SendConfirmer {
public:
    asio::awaitable<bool> confirm(shared::trust::DevicePresentation device) override;
};

/// Listens on `address`:`port` and nowhere else.
class FixedAddressListenerFactory final : public shared::receiving::ListenerFactory {
public:
    FixedAddressListenerFactory(asio::ip::address address, std::uint16_t port) : address_(address), port_(port) {}

    /// Fails with ListenException("cannot listen on <address>:<port>") when the socket cannot be opened.
    asio::awaitable<std::shared_ptr<shared::receiving::Listener>> listen() override;

private:
    asio::ip::address address_;
    std::uint16_t port_;
};

/// Discovery left out: advertising and browsing wait, doing nothing, until cancelled.
class NoDiscovery final : public core::discovery::ServiceAdvertiser, public core::discovery::ServiceBrowser {
public:
    asio::awaitable<void> advertise(core::discovery::Advertisement advertisement) override;
    asio::awaitable<void> browse(std::string serviceType, Collector collect) override;

private:
    core::async::Signal never_;
};

/// Loopback is always there: a retry never waits for a network.
class AlwaysOnline final : public core::sender::NetworkMonitor {
public:
    asio::awaitable<void> awaitAvailable() override;
    asio::awaitable<void> awaitChange() override;

private:
    core::async::Signal never_;
};

}  // namespace twn::test::peer
