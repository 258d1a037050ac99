/*
 * Builds a test base whose members are wired in declaration order. The trust store sits over the
 * document store, and the registry is keyed by the own device id. The name refresh reads the
 * registry's devices and trust, and asks through answer. Browsing runs inside a supervisor scope
 * and drives the fake browser into the registry. The constructor loads trust before any test body
 * runs, and the destructor closes the scope while the members its tasks use still exist.
 */
#pragma once
// The pieces of on-demand browsing over a real registry and trust store, with a scripted DNS-SD
// browser and a scripted name question: each question is recorded with its virtual time and
// answered with the Hello the test set for that device (none by default).

#include "core/async/TaskScope.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/discovery/DeviceRegistry.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "shared/app/Browsing.hpp"
#include "shared/app/EngineConstants.hpp"
#include "shared/app/NameRefresh.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "shared/trust/TrustStore.hpp"
#include "support/FakeServiceBrowser.hpp"
#include "support/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace twn::shared::app::testing {

namespace message = core::protocol::message;
using namespace std::chrono_literals;
using core::async::TimeMark;
using core::discovery::BrowseEvent;
using core::protocol::DeviceId;
using test::FakeServiceBrowser;

class BrowseFixture : public ::testing::Test, public test::StoreFixtureBase {
protected:
    // Loading runs to completion on the test loop, so the trust store is loaded before any test
    // body runs.
    BrowseFixture() { loop.run(trust.load()); }
    ~BrowseFixture() override {
        // The close is started and finished inside the destructor body, so tasks launched in the
        // scope end before any member is destroyed.
        auto closing = loop.start(scope.close());
        loop.finish(closing);
    }

    /// An instance of `id` named `name` at 10.0.0.<host>, announcing `platform` when given.
    static BrowseEvent sighting(const DeviceId& id, std::string name, std::optional<std::string> platform = "linux",
                                int host = 2) {
        // TXT pairs carry a version and the device id in hex; with platform set to nullopt,
        // sighting(phone, "Phone", std::nullopt) announces only v and id.
        core::discovery::TxtPairs txt{{"v", "3"}, {"id", id.hex()}};
        if (platform) txt.emplace_back("p", *platform);
        std::vector<std::string> addresses{"10.0.0." + std::to_string(host)};
        // The port is fixed at 5000 and only the last octet varies, so host = 3 gives the address
        // 10.0.0.3.
        return core::discovery::Resolved{
            core::discovery::ResolvedService{std::move(name), std::move(addresses), 5000, std::move(txt)}};
    }
    static BrowseEvent lost(std::string name) { return core::discovery::Lost{std::move(name)}; }
    static message::Hello hello(std::string name, std::string platform = "linux") {
        return message::Hello{std::move(name), std::move(platform), "1.0", 262144, {}};
    }

    void remember(const DeviceId& id, const std::string& name) {
        // Runs to completion, so the device is listed in trust.devices() under name once this
        // returns; the key is a fixed 32-byte filler.
        loop.run(trust.remember(id, std::vector<std::uint8_t>(32, 7), name));
    }
    [[nodiscard]] trust::TrustedDevice known(const DeviceId& id) const {
        // Linear search over the current trust list; an id that is not there throws rather than
        // yielding a default device.
        for (const auto& device : trust.devices().value()) {
            if (device.id == id) return device;
        }
        throw std::runtime_error("unknown device");
    }
    [[nodiscard]] std::size_t listed() const { return registry.devices().value().size(); }
    // Measures virtual time since construction, because start_ is read from the same clock when
    // the fixture is built.
    [[nodiscard]] core::async::Duration sinceStart() const { return loop.clock.now() - start_; }

    static asio::awaitable<void> forgotten(DeviceId) { co_return; }
    // Stands in for asking a device for its Hello. It records the id and the virtual time first,
    // then may sleep askTakes and throw when askFails is set, so a slow or failing question is
    // still recorded. With no entry in answers it yields nullopt.
    asio::awaitable<std::optional<message::Hello>> answer(DeviceId id) {
        asked.push_back(id);
        askedAt.push_back(sinceStart());
        if (askTakes > core::async::Duration::zero()) co_await loop.clock.sleepFor(askTakes);
        if (askFails) throw std::runtime_error("connector broke");
        const auto found = answers.find(id);
        if (found == answers.end()) co_return std::nullopt;
        co_return found->second;
    }

    const DeviceId own = test::deviceId('0');
    const DeviceId phone = test::deviceId('a');
    const DeviceId laptop = test::deviceId('b');

    core::crypto::OpenSslCryptoProvider crypto;
    trust::DocumentTrustedDeviceStore store{documents, crypto, writes};
    trust::TrustStore trust{store, [this] { return now; }, forgotten};
    core::discovery::DeviceRegistry registry{own};
    FakeServiceBrowser browser;

    std::vector<DeviceId> asked;
    std::vector<core::async::Duration> askedAt;
    std::map<DeviceId, message::Hello> answers;
    core::async::Duration askTakes = core::async::Duration::zero();
    bool askFails = false;

    // Declared after answers, askTakes and askFails, which answer reads. The lambda captures this,
    // so a test's later changes to those fields reach every question.
    NameRefresh names{registry.devices(), trust, [this](DeviceId id) { return answer(std::move(id)); }, loop.clock};
    // Declared before browsing, which receives this scope by reference and must find it already
    // built.
    core::async::TaskScope scope{loop.executor(), core::async::TaskScope::Kind::Supervisor};
    Browsing browsing{scope, browser, registry, names, loop.clock};

private:
    // Initialised from the loop's clock as the fixture is built, giving sinceStart its zero point.
    TimeMark start_ = loop.clock.now();
};

}  // namespace twn::shared::app::testing
