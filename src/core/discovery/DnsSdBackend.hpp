#pragma once
// The few DNS-SD operations the browser and the advertiser need, so their bookkeeping is ours and
// the daemon behind them can be replaced by a scripted one in tests. A backend delivers every reply
// on the core executor, one at a time, and never after the `stop` or `withdraw` of its operation has
// completed: the objects that receive replies may be freed then.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/discovery/Advertisement.hpp"

namespace twn::core::discovery {

/// One instance name seen in one domain on one interface over one protocol (IPv4 or IPv6).
struct ServiceKey {
    std::string instanceName;
    std::string serviceType;
    std::string domain;
    std::int32_t interfaceIndex = 0;
    std::int32_t protocol = 0;

    friend bool operator==(const ServiceKey&, const ServiceKey&) = default;
};

/// What a resolve answered: the instance's host, its port (host byte order) and raw TXT record.
struct ResolveAnswer {
    std::string host;
    std::int32_t port = 0;
    std::vector<std::uint8_t> txt;
};

/// One change of a host's addresses: the numeric text (none when it could not be converted), whether
/// it was added or removed, and whether more answers follow at once.
struct AddressAnswer {
    std::optional<std::string> address;
    bool added = true;
    bool moreComing = false;
};

/// Operations of a browse are named by ids that the browser picks; replies carry them back.
using OperationId = std::uint64_t;

class BrowseReplies {
public:
    virtual void serviceFound(const ServiceKey& key) = 0;
    virtual void serviceRemoved(const ServiceKey& key) = 0;
    /// The browse itself failed with this DNS-SD error code; nothing more comes from it.
    virtual void browseFailed(int code) = 0;
    virtual void resolved(OperationId resolve, const ResolveAnswer& answer) = 0;
    virtual void addressChanged(OperationId lookup, const AddressAnswer& answer) = 0;

protected:
    ~BrowseReplies() = default;
};

/// One running browse and the resolves and address lookups started for it.
class BrowseOperations {
public:
    virtual ~BrowseOperations() = default;
    /// Starts a resolve of `key` that keeps answering on changes; throws DiscoveryException.
    virtual void resolve(OperationId id, const ServiceKey& key) = 0;
    /// Starts an address lookup of `host` on the key's interface; throws DiscoveryException.
    virtual void lookUpAddresses(OperationId id, const ServiceKey& key, const std::string& host) = 0;
    /// Ends one resolve or lookup; later replies for it are not delivered.
    virtual void cancel(OperationId id) = 0;
    /// Ends the browse and everything started for it. Await it to the end (uncancellably).
    virtual asio::awaitable<void> stop() = 0;
};

class RegisterReplies {
public:
    /// The registration failed with this DNS-SD error code (a name conflict is not one: the backend
    /// renames the instance itself).
    virtual void registrationFailed(int code) = 0;

protected:
    ~RegisterReplies() = default;
};

/// One registered service.
class Registration {
public:
    virtual ~Registration() = default;
    /// Withdraws the service from the network. Await it to the end (uncancellably).
    virtual asio::awaitable<void> withdraw() = 0;
};

class DnsSdBackend {
public:
    virtual ~DnsSdBackend() = default;
    /// Starts browsing for `serviceType` on every interface; throws DiscoveryException "DNS-SD error N".
    [[nodiscard]] virtual std::unique_ptr<BrowseOperations> browse(const std::string& serviceType,
                                                                   BrowseReplies& replies) = 0;
    /// Registers the service with the encoded TXT record (wire order kept); throws DiscoveryException
    /// "DNS-SD error N". An empty instance name stands for the host name.
    [[nodiscard]] virtual std::unique_ptr<Registration> registerService(const Advertisement& advertisement,
                                                                        std::span<const std::uint8_t> txt,
                                                                        RegisterReplies& replies) = 0;
};

}  // namespace twn::core::discovery
