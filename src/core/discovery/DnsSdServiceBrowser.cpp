/*
 * Turns a backend's browse replies into per-name events for a collector. Each distinct service key
 * becomes a sighting with its own resolve and, once a host is known, an address lookup; both
 * operation ids map back to the sighting. After each change, the sightings sharing an instance
 * name merge into one Resolved or Lost event in a buffer keyed by name, which a delivery loop
 * drains. When delivery ends, every operation is cancelled and the browse is stopped before the
 * state is freed.
 */
#include "core/discovery/DnsSdServiceBrowser.hpp"

#include <algorithm>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/async/Cancellation.hpp"
#include "core/async/EventBuffer.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "core/discovery/TxtRecord.hpp"

namespace twn::core::discovery {
namespace {

// One key's progress; sequence comes from a counter shared by all sightings at each resolve
// answer, so a larger value means a more recent answer.
struct Sighting {
    ServiceKey key;
    OperationId resolve = 0;
    std::optional<OperationId> lookup;
    std::optional<std::string> host;
    TxtPairs txt;
    std::int64_t sequence = 0;
    std::vector<std::string> addresses;  // insertion order, no repeats
    std::int32_t port = 0;

    // Resolved means a lookup has delivered an address, not merely that the resolve answered.
    [[nodiscard]] bool isResolved() const { return !addresses.empty(); }
};

void addOnce(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// One running browse: its sightings, what it has reported, and the buffer towards the collector.
// Every reply runs on the core executor, so nothing here needs a lock.
class Browsing final : public BrowseReplies {
public:
    Browsing() : events_(DnsSdServiceBrowser::EVENT_BUFFER_SIZE) {}

    void attach(BrowseOperations& operations) { operations_ = &operations; }
    async::EventBuffer<std::string, BrowseEvent>& events() { return events_; }

    void serviceFound(const ServiceKey& key) override {
        if (find(key) != sightings_.end()) return;
        const OperationId resolve = nextOperation_++;
        Sighting& sighting = sightings_.emplace_back();
        sighting.key = key;
        sighting.resolve = resolve;
        // List elements never move, so the map's raw pointers stay valid until the sighting is
        // erased.
        byOperation_[resolve] = &sighting;
        start([&] { operations_->resolve(resolve, key); });
    }

    void serviceRemoved(const ServiceKey& key) override {
        const auto it = find(key);
        if (it == sightings_.end()) return;
        // Copied because erasing frees the key; report then sends Lost, or the merge of the other
        // sightings with this name.
        const std::string name = it->key.instanceName;
        cancel(*it);
        sightings_.erase(it);
        report(name);
    }

    void browseFailed(int code) override {
        events_.close(std::make_exception_ptr(DiscoveryException::browsingStopped(code)));
    }

    void resolved(OperationId resolve, const ResolveAnswer& answer) override {
        // byResolve drops ids that are lookups or already forgotten.
        Sighting* sighting = byResolve(resolve);
        if (sighting == nullptr) return;
        sighting->port = answer.port;
        sighting->txt = TxtRecord::decode(answer.txt);
        sighting->sequence = ++resolveCounter_;
        // An empty host differs from any string, so the first answer starts a lookup; a new host
        // cancels the old lookup and discards its addresses.
        if (sighting->host != answer.host) {
            sighting->host = answer.host;
            if (sighting->lookup) forget(*sighting->lookup);
            sighting->addresses.clear();
            const OperationId lookup = nextOperation_++;
            sighting->lookup = lookup;
            byOperation_[lookup] = sighting;
            start([&] { operations_->lookUpAddresses(lookup, sighting->key, answer.host); });
        }
        report(sighting->key.instanceName);
    }

    void addressChanged(OperationId lookup, const AddressAnswer& answer) override {
        const auto it = byOperation_.find(lookup);
        // Replies for a replaced or forgotten lookup, and addresses that could not be converted,
        // are ignored.
        if (it == byOperation_.end() || it->second->lookup != lookup || !answer.address) return;
        Sighting& sighting = *it->second;
        if (answer.added) {
            addOnce(sighting.addresses, *answer.address);
        } else {
            std::erase(sighting.addresses, *answer.address);
        }
        // While moreComing is set the report waits, so one event carries the whole batch.
        if (!answer.moreComing) report(sighting.key.instanceName);
    }

    // Cancels whatever is still running; the caller then stops the whole browse.
    void detach() {
        for (Sighting& sighting : sightings_) cancel(sighting);
        sightings_.clear();
    }

private:
    std::list<Sighting>::iterator find(const ServiceKey& key) {
        return std::find_if(sightings_.begin(), sightings_.end(), [&](const Sighting& s) { return s.key == key; });
    }

    Sighting* byResolve(OperationId resolve) {
        const auto it = byOperation_.find(resolve);
        return it != byOperation_.end() && it->second->resolve == resolve ? it->second : nullptr;
    }

    void forget(OperationId id) {
        byOperation_.erase(id);
        operations_->cancel(id);
    }

    void cancel(Sighting& sighting) {
        forget(sighting.resolve);
        if (sighting.lookup) forget(*sighting.lookup);
    }

    // A resolve or lookup that cannot start ends the browse with its failure: the replies run inside
    // the backend's delivery, where nothing may escape.
    template <class F>
    void start(F operation) {
        try {
            operation();
        } catch (...) {
            events_.close(std::current_exception());
        }
    }

    void report(const std::string& name) {
        std::vector<const Sighting*> named;
        for (const Sighting& sighting : sightings_) {
            if (sighting.key.instanceName == name) named.push_back(&sighting);
        }
        if (named.empty()) {
            // Lost goes out only for a name that was reported before.
            if (reported_.erase(name) > 0) push(name, Lost{name});
            return;
        }
        const Sighting* chosen = nullptr;
        std::vector<std::string> addresses;
        for (const Sighting* sighting : named) {
            if (!sighting->isResolved()) continue;
            if (chosen == nullptr || sighting->sequence > chosen->sequence) chosen = sighting;
            for (const std::string& address : sighting->addresses) addOnce(addresses, address);
        }
        // An unresolved name stays silent until it is first resolved; once reported, it is re-sent
        // with no addresses and the first sighting's port and TXT.
        if (chosen == nullptr && !reported_.contains(name)) return;
        reported_.insert(name);
        if (chosen == nullptr) chosen = named.front();
        push(name, Resolved{ResolvedService{name, std::move(addresses), chosen->port, chosen->txt}});
    }

    void push(const std::string& name, BrowseEvent event) { events_.push(name, std::move(event)); }

    BrowseOperations* operations_ = nullptr;
    async::EventBuffer<std::string, BrowseEvent> events_;
    std::list<Sighting> sightings_;  // in order of first sighting; stable addresses
    std::unordered_map<OperationId, Sighting*> byOperation_;
    std::unordered_set<std::string> reported_;
    std::int64_t resolveCounter_ = 0;
    OperationId nextOperation_ = 1;
};

// Awaits each collect before receiving the next event; an overflow ends the browse with
// BUFFER_OVERFLOW_CODE.
asio::awaitable<void> deliver(Browsing& browsing, ServiceBrowser::Collector& collect) {
    for (;;) {
        std::optional<BrowseEvent> event;
        try {
            event = co_await browsing.events().receive();
        } catch (const async::EventBufferOverflow&) {
            throw DiscoveryException::browsingStopped(DnsSdServiceBrowser::BUFFER_OVERFLOW_CODE);
        }
        // The buffer is only ever closed with a failure; an end without one would be our own fault.
        if (!event) throw DiscoveryException::browsingStopped(DnsSdServiceBrowser::BUFFER_OVERFLOW_CODE);
        co_await collect(std::move(*event));
    }
}

// Cancelling each resolve and lookup first empties the map; once the backend's stop completes no
// reply arrives, so the Browsing may be freed.
asio::awaitable<void> stop(Browsing& browsing, BrowseOperations& operations) {
    browsing.detach();
    co_await operations.stop();
}

}  // namespace

asio::awaitable<void> DnsSdServiceBrowser::browse(std::string serviceType, Collector collect) {
    Browsing browsing;
    const std::unique_ptr<BrowseOperations> operations = backend_.browse(serviceType, browsing);
    browsing.attach(*operations);
    // The backend replies into this frame's Browsing, so stop runs as cleanup however delivery
    // ends.
    co_await async::withCleanup(deliver(browsing, collect), stop(browsing, *operations));
}

}  // namespace twn::core::discovery
