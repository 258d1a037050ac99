#include "HeadlessServices.hpp"

#include "core/net/NetworkSockets.hpp"
#include "shared/receiving/ListenException.hpp"
#include "shared/receiving/NetworkListenerFactory.hpp"

namespace twn::test::peer {

namespace {

nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

asio::awaitable<void> PrintingDelivery::notification(core::protocol::DeviceId sender,
                                                     core::protocol::message::NotificationPayload notification) {
    events_.emit("notification", {{"sender", sender.hex()},
                                  {"appName", notification.appName},
                                  {"title", optionalText(notification.title)},
                                  {"text", optionalText(notification.text)},
                                  {"postedAt", notification.postedAt}});
    co_return;
}

asio::awaitable<void> PrintingDelivery::text(core::protocol::DeviceId sender, std::string text) {
    events_.emit("text", {{"sender", sender.hex()}, {"text", std::move(text)}});
    co_return;
}

asio::awaitable<bool> AgreeingConfirmer::confirm(shared::trust::DevicePresentation /*device*/) {
    co_return true;
}

asio::awaitable<std::shared_ptr<shared::receiving::Listener>> FixedAddressListenerFactory::listen() {
    std::shared_ptr<core::net::NetworkListener> listener = co_await core::net::NetworkSockets::listen(port_, address_);
    if (!listener) {
        throw shared::receiving::ListenException("cannot listen on " + address_.to_string() + ":" +
                                                 std::to_string(port_));
    }
    co_return std::make_shared<shared::receiving::NetworkListenerFactory::Listening>(std::move(listener));
}

asio::awaitable<void> NoDiscovery::advertise(core::discovery::Advertisement /*advertisement*/) {
    co_await never_.wait();
}

asio::awaitable<void> NoDiscovery::browse(std::string /*serviceType*/, Collector /*collect*/) {
    co_await never_.wait();
}

asio::awaitable<void> AlwaysOnline::awaitAvailable() {
    co_return;
}

asio::awaitable<void> AlwaysOnline::awaitChange() {
    co_await never_.wait();
}

}  // namespace twn::test::peer
