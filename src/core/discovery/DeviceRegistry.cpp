/*
 * Keeps the devices found by DNS-SD browsing and each one's connection candidates. apply, clear
 * and authenticated each build a new State through the observable state_, then publish recomputes
 * the device list into devices_. A State holds one validated Instance per instance name, stamped
 * with the generation it arrived at, plus the endpoint each device last authenticated on.
 * Connectors from connectorFor read that state to order endpoints and to wait for new ones, and
 * report authentication back.
 */
#include "core/discovery/DeviceRegistry.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_set>

namespace twn::core::discovery {
namespace {

using protocol::DeviceId;

// Compares ASCII case-insensitively; the casts keep negative chars away from tolower, where they
// are undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first entry of `key` in record order, letter case of the key ignored.
const std::string* txtValue(const TxtPairs& txt, std::string_view key) {
    const auto it =
        std::find_if(txt.begin(), txt.end(), [&](const auto& pair) { return equalsIgnoringCase(pair.first, key); });
    return it == txt.end() ? nullptr : &it->second;
}

// 1 to 9 ASCII digits whose value is at least the lowest version we speak.
bool isSpokenVersion(const std::string& text) {
    // At most 9 digits keeps the value below one billion, so stol cannot overflow even a 32-bit
    // long.
    if (text.empty() || text.size() > 9) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stol(text) >= DeviceRegistry::LOWEST_VERSION;
}

// The instance a service describes, or none when it fails validation.
std::optional<DeviceRegistry::Instance> validate(const ResolvedService& service, const DeviceId& ownId,
                                                 std::int64_t sequence) {
    // Rejects a service with no id, an unparsable id, this device's own id, a missing or too-low
    // version, a port outside 1 to 65535, or no usable address.
    const std::string* idText = txtValue(service.txt, "id");
    if (idText == nullptr) return std::nullopt;
    std::optional<DeviceId> id = DeviceId::parse(*idText);
    if (!id || *id == ownId) return std::nullopt;
    const std::string* version = txtValue(service.txt, "v");
    if (version == nullptr || !isSpokenVersion(*version)) return std::nullopt;
    if (service.port < 1 || service.port > 65535) return std::nullopt;
    std::vector<Endpoint> endpoints;
    for (const std::string& address : service.addresses) {
        Endpoint endpoint{address, service.port};
        // Empty and repeated addresses are dropped in first-seen order; e.g. addresses a, "", a, b
        // give endpoints a and b.
        if (address.empty() || std::find(endpoints.begin(), endpoints.end(), endpoint) != endpoints.end()) continue;
        endpoints.push_back(std::move(endpoint));
    }
    if (endpoints.empty()) return std::nullopt;
    // An unknown platform word leaves the platform empty rather than rejecting the instance.
    std::optional<std::string> platform;
    if (const std::string* word = txtValue(service.txt, "p")) {
        if (std::find(DeviceRegistry::PLATFORMS.begin(), DeviceRegistry::PLATFORMS.end(), *word) !=
            DeviceRegistry::PLATFORMS.end()) {
            platform = *word;
        }
    }
    // `sequence` is the generation at which this service resolved, so a higher one means a newer
    // record.
    return DeviceRegistry::Instance{service.instanceName, std::move(*id), std::move(platform), std::move(endpoints),
                                    sequence};
}

void removeInstance(DeviceRegistry::State& state, const std::string& name) {
    std::erase_if(state.instances, [&](const DeviceRegistry::Instance& i) { return i.name == name; });
}

// Candidate order: IPv4 (no colon) ranks 0, IPv6 starting fe80 ranks 1, other IPv6 ranks 2; e.g.
// "fe80::1" gives 1.
int addressRank(const std::string& address) {
    if (address.find(':') == std::string::npos) return 0;
    return equalsIgnoringCase(std::string_view(address).substr(0, 4), "fe80") ? 1 : 2;
}

std::optional<Endpoint> authenticatedOf(const DeviceRegistry::State& state, const DeviceId& id) {
    const auto it = state.authenticated.find(id);
    if (it == state.authenticated.end()) return std::nullopt;
    return it->second;
}

// The pointers point into state.instances and stay valid only while that State lives unchanged.
std::vector<const DeviceRegistry::Instance*> instancesOf(const DeviceRegistry::State& state, const DeviceId& id) {
    std::vector<const DeviceRegistry::Instance*> found;
    for (const auto& instance : state.instances) {
        if (instance.id == id) found.push_back(&instance);
    }
    return found;
}

// One entry per device id, in the order its first instance appears. Name and platform come from
// the instance with the highest sequence; on a tie max_element keeps the earliest. The instance
// list is never empty, since it contains `first`.
std::vector<DiscoveredDevice> devicesOf(const DeviceRegistry::State& state) {
    std::vector<DiscoveredDevice> devices;
    std::unordered_set<DeviceId> listed;
    for (const auto& first : state.instances) {
        if (!listed.insert(first.id).second) continue;
        const auto instances = instancesOf(state, first.id);
        const auto newest = *std::max_element(instances.begin(), instances.end(),
                                              [](const auto* a, const auto* b) { return a->sequence < b->sequence; });
        devices.push_back(DiscoveredDevice{first.id, newest->name, newest->platform,
                                           DeviceRegistry::ordered(instances, authenticatedOf(state, first.id))});
    }
    return devices;
}

// The registry's connector of one device.
class RegistryConnector final : public sender::Connector {
public:
    // Holds references, so the registry and its state must outlive every connector handed out.
    RegistryConnector(DeviceRegistry& registry, const async::Observable<DeviceRegistry::State>& state, DeviceId id,
                      std::shared_ptr<const DeviceRegistry::OpenFunction> open)
        : registry_(registry), state_(state), id_(std::move(id)), open_(std::move(open)) {}

    [[nodiscard]] bool discovers() const override { return true; }

    // Only candidates of type Reaching carry an endpoint; any other kind is ignored.
    void authenticated(const sender::CandidatePtr& candidate) override {
        if (const auto* reaching = dynamic_cast<const DeviceRegistry::Reaching*>(candidate.get())) {
            registry_.authenticated(id_, reaching->endpoint());
        }
    }

    // Waits on state_ until some current candidate of this device equals none in `known`, skipping
    // null entries. Equality needs the same open function, so candidates from another connector
    // never count as known.
    asio::awaitable<void> awaitNew(std::vector<sender::CandidatePtr> known) override {
        const auto hasNew = [this, known = std::move(known)](const DeviceRegistry::State& state) {
            for (const Endpoint& endpoint : DeviceRegistry::candidatesOf(state, id_)) {
                const DeviceRegistry::Reaching candidate(endpoint, open_);
                const bool isKnown = std::any_of(known.begin(), known.end(), [&](const sender::CandidatePtr& k) {
                    return k && k->equals(candidate);
                });
                if (!isKnown) return true;
            }
            return false;
        };
        co_await state_.waitUntil(hasNew);
    }

    // Wraps each ordered endpoint of the current state in a Reaching that shares this connector's
    // open function.
    asio::awaitable<std::vector<sender::CandidatePtr>> candidates() override {
        std::vector<sender::CandidatePtr> candidates;
        for (Endpoint& endpoint : DeviceRegistry::candidatesOf(state_.value(), id_)) {
            candidates.push_back(std::make_shared<DeviceRegistry::Reaching>(std::move(endpoint), open_));
        }
        co_return candidates;
    }

private:
    DeviceRegistry& registry_;
    const async::Observable<DeviceRegistry::State>& state_;
    DeviceId id_;
    std::shared_ptr<const DeviceRegistry::OpenFunction> open_;
};

}  // namespace

asio::awaitable<std::shared_ptr<channel::RawConnection>> DeviceRegistry::Reaching::open() {
    co_return co_await (*open_)(endpoint_);
}

// Requires the very same open function object, so two connectorFor calls give unequal candidates
// even for one endpoint.
bool DeviceRegistry::Reaching::equals(const sender::Candidate& other) const {
    const auto* reaching = dynamic_cast<const Reaching*>(&other);
    return reaching != nullptr && reaching->endpoint_ == endpoint_ && reaching->open_ == open_;
}

std::size_t DeviceRegistry::Reaching::hash() const {
    // Uses the same fields as equals; shifting the pointer hash keeps equal halves from cancelling
    // to zero.
    return std::hash<Endpoint>{}(endpoint_) ^ (std::hash<const void*>{}(open_.get()) << 1);
}

// Lost removes by name. Resolved replaces the same-named instance in place or appends a new one,
// and removes the old one when the service no longer validates. Every event raises generation,
// even one that changes nothing.
void DeviceRegistry::apply(const BrowseEvent& event) {
    state_.update([&](const State& current) {
        State next = current;
        if (const auto* lost = std::get_if<Lost>(&event)) {
            removeInstance(next, lost->instanceName);
        } else {
            const ResolvedService& service = std::get<Resolved>(event).service;
            // Stamped with the generation before the increment below, so each resolve gets a
            // larger sequence than any earlier one.
            std::optional<Instance> instance = validate(service, ownId_, current.generation);
            const auto it = std::find_if(next.instances.begin(), next.instances.end(),
                                         [&](const Instance& i) { return i.name == service.instanceName; });
            if (!instance) {
                removeInstance(next, service.instanceName);
            } else if (it != next.instances.end()) {
                *it = std::move(*instance);
            } else {
                next.instances.push_back(std::move(*instance));
            }
        }
        ++next.generation;
        return next;
    });
    publish();
}

// Keeps the authenticated endpoints and the generation, so later sequences still rise.
void DeviceRegistry::clear() {
    state_.update([](const State& current) {
        State next = current;
        next.instances.clear();
        return next;
    });
    publish();
}

// One endpoint per device, replacing the last. It survives its instances' loss and is always tried
// first.
void DeviceRegistry::authenticated(const protocol::DeviceId& id, const Endpoint& endpoint) {
    state_.update([&](const State& current) {
        State next = current;
        next.authenticated.insert_or_assign(id, endpoint);
        return next;
    });
    publish();
}

std::shared_ptr<sender::Connector> DeviceRegistry::connectorFor(protocol::DeviceId id, OpenFunction open) {
    return std::make_shared<RegistryConnector>(*this, state_, std::move(id),
                                               std::make_shared<const OpenFunction>(std::move(open)));
}

std::vector<Endpoint> DeviceRegistry::ordered(std::vector<const Instance*> instances,
                                              const std::optional<Endpoint>& authenticated) {
    std::stable_sort(instances.begin(), instances.end(),
                     [](const Instance* a, const Instance* b) { return a->sequence > b->sequence; });
    std::vector<Endpoint> endpoints;
    for (const Instance* instance : instances) {
        for (const Endpoint& endpoint : instance->endpoints) {
            // Compares against the optional, and an empty one matches no endpoint.
            if (endpoint == authenticated) continue;
            if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end())
                endpoints.push_back(endpoint);
        }
    }
    std::stable_sort(endpoints.begin(), endpoints.end(), [](const Endpoint& a, const Endpoint& b) {
        return addressRank(a.address) < addressRank(b.address);
    });
    if (authenticated) endpoints.insert(endpoints.begin(), *authenticated);
    if (endpoints.size() > MAX_CANDIDATES) endpoints.resize(MAX_CANDIDATES);
    return endpoints;
}

std::vector<Endpoint> DeviceRegistry::candidatesOf(const State& state, const protocol::DeviceId& id) {
    return ordered(instancesOf(state, id), authenticatedOf(state, id));
}

// The list is computed inside the update of `devices_` from the state current at that moment, so
// of two racing publishers the later one always writes the newer list.
void DeviceRegistry::publish() {
    devices_.update([this](const std::vector<DiscoveredDevice>&) { return devicesOf(state_.value()); });
}

}  // namespace twn::core::discovery
