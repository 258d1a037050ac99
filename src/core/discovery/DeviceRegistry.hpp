#pragma once
// The devices that browsing currently sees, grouped by device id, and the source of the addresses
// through which a send reaches one of them. Updates from any thread replace an immutable state as a
// whole, atomically; the published device list follows the newest state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Observable.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/discovery/BrowseEvent.hpp"
#include "core/discovery/DiscoveredDevice.hpp"
#include "core/discovery/Endpoint.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/sender/Candidate.hpp"
#include "core/sender/Connector.hpp"

namespace twn::core::discovery {

class DeviceRegistry {
public:
    /// The platform words a device may announce; any other leaves its platform unknown.
    static constexpr std::array<std::string_view, 5> PLATFORMS{"android", "ios", "macos", "windows", "linux"};
    /// The lowest protocol version in "v" that this side speaks.
    static constexpr int LOWEST_VERSION = 3;
    /// Candidates a device offers at most.
    static constexpr std::size_t MAX_CANDIDATES = 8;

    /// Opens a TCP connection to an endpoint; null when it cannot be reached. May wait.
    using OpenFunction = std::function<asio::awaitable<std::shared_ptr<channel::RawConnection>>(Endpoint)>;

    /// One accepted service instance.
    struct Instance {
        std::string name;
        protocol::DeviceId id;
        std::optional<std::string> platform;
        std::vector<Endpoint> endpoints;
        /// The generation of the state the accepting update started from: later updates, larger numbers.
        std::int64_t sequence = 0;

        friend bool operator==(const Instance&, const Instance&) = default;
    };

    struct State {
        /// By instance name, in insertion order (a replaced instance keeps its place).
        std::vector<Instance> instances;
        /// The endpoint over which a handshake last proved each device; kept across `clear`.
        std::unordered_map<protocol::DeviceId, Endpoint> authenticated;
        std::int64_t generation = 0;

        friend bool operator==(const State&, const State&) = default;
    };

    /// A candidate of one endpoint of a device, opened through its connector's open function. Equal
    /// to another when the endpoints are equal and both hold the very same open function.
    class Reaching final : public sender::Candidate {
    public:
        Reaching(Endpoint endpoint, std::shared_ptr<const OpenFunction> open)
            : endpoint_(std::move(endpoint)), open_(std::move(open)) {}

        [[nodiscard]] asio::awaitable<std::shared_ptr<channel::RawConnection>> open() override;
        [[nodiscard]] bool equals(const sender::Candidate& other) const override;
        [[nodiscard]] std::size_t hash() const override;
        [[nodiscard]] const Endpoint& endpoint() const { return endpoint_; }

    private:
        Endpoint endpoint_;
        std::shared_ptr<const OpenFunction> open_;
    };

    explicit DeviceRegistry(protocol::DeviceId ownId) : ownId_(std::move(ownId)) {}
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    /// The devices seen now, in the order their first instance was seen.
    [[nodiscard]] const async::Observable<std::vector<DiscoveredDevice>>& devices() const { return devices_; }
    [[nodiscard]] State state() const { return state_.value(); }

    /// Folds one browse event in; a service that fails validation withdraws its instance. Never throws
    /// for anything the network sends.
    void apply(const BrowseEvent& event);
    /// Forgets every instance; keeps the authenticated endpoints and the generation.
    void clear();
    /// Records `endpoint` as the address that proved `id`.
    void authenticated(const protocol::DeviceId& id, const Endpoint& endpoint);

    /// A connector to device `id` over this registry, which must outlive it. Every operation reads the
    /// registry's current state.
    [[nodiscard]] std::shared_ptr<sender::Connector> connectorFor(protocol::DeviceId id, OpenFunction open);

    /// The candidate order of one device: newest instance first, repeats dropped, then IPv4 before
    /// link-local IPv6 before other IPv6 (stable), the authenticated endpoint in front; at most 8.
    [[nodiscard]] static std::vector<Endpoint> ordered(std::vector<const Instance*> instances,
                                                       const std::optional<Endpoint>& authenticated);
    /// The candidate endpoints of `id` in `state`.
    [[nodiscard]] static std::vector<Endpoint> candidatesOf(const State& state, const protocol::DeviceId& id);

private:
    void publish();

    protocol::DeviceId ownId_;
    async::Observable<State> state_;
    async::Observable<std::vector<DiscoveredDevice>> devices_;
};

}  // namespace twn::core::discovery
