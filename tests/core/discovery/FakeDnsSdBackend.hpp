/*
 * A BrowseOperations or Registration object handed out by browse() or registerService() writes
 * what the code under test starts, cancels or stops into the fake's public fields. Each daemon
 * reply finds the operation id that the code under test chose for a ServiceKey and calls the
 * stored BrowseReplies or RegisterReplies with it. Replies are valid only between browse() and
 * stop(), and for a registration only until withdraw(); outside those windows, or for a key with
 * nothing running, they throw logic_error so a script mistake fails the test.
 */
#pragma once
// A scripted DNS-SD backend: the test plays the daemon's replies and reads back which operations
// the browser or advertiser has running.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/discovery/BrowseEvent.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "core/discovery/DnsSdBackend.hpp"
#include "core/discovery/TxtRecord.hpp"

namespace twn::core::discovery {

// Lets gtest print events in failure messages through toString.
inline void PrintTo(const Resolved& event, std::ostream* out) {
    *out << toString(BrowseEvent{event});
}
inline void PrintTo(const Lost& event, std::ostream* out) {
    *out << toString(BrowseEvent{event});
}

class FakeDnsSdBackend final : public DnsSdBackend {
public:
    struct Lookup {
        ServiceKey key;
        std::string host;
    };

    // ---- what the code under test started ----
    std::map<OperationId, ServiceKey> resolves;  // running
    // Keyed by the OperationId that the code under test picked; cancel removes an entry, so the
    // maps hold only running operations.
    std::map<OperationId, Lookup> lookups;       // running
    // Counts every lookup ever started; cancelling does not lower it.
    int lookupsStarted = 0;
    bool browsing = false;
    int browsesStopped = 0;
    // When set, browse() throws startFailed with this code before it marks anything as running.
    std::optional<int> failBrowseStart;
    // Checked on each resolve start, so the first found() after a browse starts fails.
    std::optional<int> failResolveStart;

    struct Registered {
        Advertisement advertisement;
        std::vector<std::uint8_t> txt;
    };
    // One registration at a time; a second registerService overwrites the first.
    std::optional<Registered> registered;
    int withdrawals = 0;
    std::optional<int> failRegisterStart;

    // ---- the daemon's replies ----
    void found(const ServiceKey& key) { browseReplies().serviceFound(key); }
    // Like found(), goes straight to the browse's replies, which throws once the browse has
    // stopped.
    void removed(const ServiceKey& key) { browseReplies().serviceRemoved(key); }
    void browseFails(int code) { browseReplies().browseFailed(code); }
    // The TXT pairs are encoded as a real record, so the browser goes through its own decoding;
    // the answer goes to the resolve running for the key.
    void resolve(const ServiceKey& key, std::string host, std::int32_t port, const TxtPairs& txt) {
        const ResolveAnswer answer{std::move(host), port, TxtRecord::encode(txt)};
        browseReplies().resolved(resolveOf(key), answer);
    }
    // nullopt stands for an address that could not be converted, added false reports a removal,
    // and more true says further answers follow.
    void address(const ServiceKey& key, std::optional<std::string> address, bool added = true, bool more = false) {
        const AddressAnswer answer{std::move(address), added, more};
        browseReplies().addressChanged(lookupOf(key), answer);
    }
    // Also throws after a withdrawal, since withdraw() clears the replies pointer.
    void registrationFails(int code) {
        if (!registerReplies_) throw std::logic_error("nothing registered");
        registerReplies_->registrationFailed(code);
    }

    [[nodiscard]] bool anythingRunning() const {
        // A live registration counts as running too, so browse tests also see a leftover
        // advertisement.
        return browsing || !resolves.empty() || !lookups.empty() || registered;
    }

    // ---- DnsSdBackend ----
    std::unique_ptr<BrowseOperations> browse(const std::string&, BrowseReplies& replies) override {
        // The failure check comes first, so a failed start leaves browsing false.
        if (failBrowseStart) throw DiscoveryException::startFailed(*failBrowseStart);
        if (browsing) throw std::logic_error("one browse at a time in this fake");
        browsing = true;
        browseReplies_ = &replies;
        return std::make_unique<Operations>(*this);
    }

    std::unique_ptr<Registration> registerService(const Advertisement& advertisement, std::span<const std::uint8_t> txt,
                                                  RegisterReplies& replies) override {
        if (failRegisterStart) throw DiscoveryException::startFailed(*failRegisterStart);
        // The span is copied into owned bytes, since it need not outlive the call.
        registered = Registered{advertisement, {txt.begin(), txt.end()}};
        registerReplies_ = &replies;
        return std::make_unique<Withdrawal>(*this);
    }

private:
    // Holds a reference to the fake, so it must not outlive it.
    class Operations final : public BrowseOperations {
    public:
        explicit Operations(FakeDnsSdBackend& fake) : fake_(fake) {}
        void resolve(OperationId id, const ServiceKey& key) override {
            if (fake_.failResolveStart) throw DiscoveryException::startFailed(*fake_.failResolveStart);
            fake_.resolves.emplace(id, key);
        }
        void lookUpAddresses(OperationId id, const ServiceKey& key, const std::string& host) override {
            fake_.lookups.emplace(id, Lookup{key, host});
            ++fake_.lookupsStarted;
        }
        // Ids are looked up in both maps, since the code under test cancels resolves and lookups
        // through the same call.
        void cancel(OperationId id) override {
            fake_.resolves.erase(id);
            fake_.lookups.erase(id);
        }
        // Clears every running operation and detaches the replies, so any reply after the stop
        // throws.
        asio::awaitable<void> stop() override {
            fake_.resolves.clear();
            fake_.lookups.clear();
            fake_.browsing = false;
            fake_.browseReplies_ = nullptr;
            ++fake_.browsesStopped;
            co_return;
        }

    private:
        FakeDnsSdBackend& fake_;
    };

    class Withdrawal final : public Registration {
    public:
        explicit Withdrawal(FakeDnsSdBackend& fake) : fake_(fake) {}
        asio::awaitable<void> withdraw() override {
            fake_.registered.reset();
            fake_.registerReplies_ = nullptr;
            ++fake_.withdrawals;
            co_return;
        }

    private:
        FakeDnsSdBackend& fake_;
    };

    BrowseReplies& browseReplies() {
        if (browseReplies_ == nullptr) throw std::logic_error("a reply after the browse stopped");
        return *browseReplies_;
    }
    // Scans in id order and returns the first resolve running for the key.
    OperationId resolveOf(const ServiceKey& key) const {
        for (const auto& [id, running] : resolves) {
            if (running == key) return id;
        }
        throw std::logic_error("no resolve running for " + key.instanceName);
    }
    OperationId lookupOf(const ServiceKey& key) const {
        for (const auto& [id, running] : lookups) {
            if (running.key == key) return id;
        }
        throw std::logic_error("no lookup running for " + key.instanceName);
    }

    // Null outside a running browse; set by browse() and cleared by stop().
    BrowseReplies* browseReplies_ = nullptr;
    RegisterReplies* registerReplies_ = nullptr;
};

}  // namespace twn::core::discovery
