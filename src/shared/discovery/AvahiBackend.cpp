/*
 * Browses, resolves, looks up addresses and advertises services on the Avahi daemon, through its
 * client library loaded at run time. One shared Impl owns the threaded poll and the current
 * client. Each AvahiBrowse or AvahiRegistration keeps that Impl alive, makes its Avahi objects
 * under the poll lock, and joins the Impl's users so that a lost daemon reaches it. Avahi
 * callbacks run on the poll thread and only post replies to the core executor. There a shared
 * delivery flag drops any reply that arrives after the operation was stopped or withdrawn. A
 * failed client is replaced by the next operation and kept as retired until the Impl ends.
 */
#include "shared/discovery/AvahiBackend.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <asio/post.hpp>

#include "core/discovery/DiscoveryException.hpp"
#include "shared/system/LoadedLibrary.hpp"

namespace twn::shared::discovery {

using core::discovery::AddressAnswer;
using core::discovery::Advertisement;
using core::discovery::BrowseOperations;
using core::discovery::BrowseReplies;
using core::discovery::DiscoveryException;
using core::discovery::OperationId;
using core::discovery::RegisterReplies;
using core::discovery::Registration;
using core::discovery::ResolveAnswer;
using core::discovery::ServiceKey;

namespace {

// The Avahi client library, loaded on first use: most starts never browse or advertise, and the
// library's start-up (with the D-Bus library it pulls in) is a good part of a short-lived program's.
struct Api {
    // Each field is a pointer of the exact type of the Avahi function of the same name, so calls
    // through it are type-checked as direct calls would be.
    decltype(&::avahi_alternative_service_name) avahi_alternative_service_name;
    decltype(&::avahi_client_errno) avahi_client_errno;
    decltype(&::avahi_client_free) avahi_client_free;
    decltype(&::avahi_client_get_host_name) avahi_client_get_host_name;
    decltype(&::avahi_client_new) avahi_client_new;
    decltype(&::avahi_entry_group_add_service_strlst) avahi_entry_group_add_service_strlst;
    decltype(&::avahi_entry_group_commit) avahi_entry_group_commit;
    decltype(&::avahi_entry_group_free) avahi_entry_group_free;
    decltype(&::avahi_entry_group_get_client) avahi_entry_group_get_client;
    decltype(&::avahi_entry_group_new) avahi_entry_group_new;
    decltype(&::avahi_entry_group_reset) avahi_entry_group_reset;
    decltype(&::avahi_free) avahi_free;
    decltype(&::avahi_record_browser_free) avahi_record_browser_free;
    decltype(&::avahi_record_browser_new) avahi_record_browser_new;
    decltype(&::avahi_service_browser_free) avahi_service_browser_free;
    decltype(&::avahi_service_browser_get_client) avahi_service_browser_get_client;
    decltype(&::avahi_service_browser_new) avahi_service_browser_new;
    decltype(&::avahi_service_resolver_free) avahi_service_resolver_free;
    decltype(&::avahi_service_resolver_new) avahi_service_resolver_new;
    decltype(&::avahi_string_list_add_arbitrary) avahi_string_list_add_arbitrary;
    decltype(&::avahi_string_list_free) avahi_string_list_free;
    decltype(&::avahi_string_list_get_next) avahi_string_list_get_next;
    decltype(&::avahi_string_list_get_size) avahi_string_list_get_size;
    decltype(&::avahi_string_list_get_text) avahi_string_list_get_text;
    decltype(&::avahi_threaded_poll_free) avahi_threaded_poll_free;
    decltype(&::avahi_threaded_poll_get) avahi_threaded_poll_get;
    decltype(&::avahi_threaded_poll_lock) avahi_threaded_poll_lock;
    decltype(&::avahi_threaded_poll_new) avahi_threaded_poll_new;
    decltype(&::avahi_threaded_poll_start) avahi_threaded_poll_start;
    decltype(&::avahi_threaded_poll_stop) avahi_threaded_poll_stop;
    decltype(&::avahi_threaded_poll_unlock) avahi_threaded_poll_unlock;
};

const Api& api() {
    // Filled once, under C++'s thread-safe static initialisation; if loading throws, the static
    // stays unset and the next call tries the load again.
    static const Api loaded = [] {
        const system::LoadedLibrary library("libavahi-client.so.3");
        return Api{TWN_LIBRARY_FUNCTION(library, avahi_alternative_service_name),
                   TWN_LIBRARY_FUNCTION(library, avahi_client_errno),
                   TWN_LIBRARY_FUNCTION(library, avahi_client_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_client_get_host_name),
                   TWN_LIBRARY_FUNCTION(library, avahi_client_new),
                   TWN_LIBRARY_FUNCTION(library, avahi_entry_group_add_service_strlst),
                   TWN_LIBRARY_FUNCTION(library, avahi_entry_group_commit),
                   TWN_LIBRARY_FUNCTION(library, avahi_entry_group_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_entry_group_get_client),
                   TWN_LIBRARY_FUNCTION(library, avahi_entry_group_new),
                   TWN_LIBRARY_FUNCTION(library, avahi_entry_group_reset),
                   TWN_LIBRARY_FUNCTION(library, avahi_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_record_browser_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_record_browser_new),
                   TWN_LIBRARY_FUNCTION(library, avahi_service_browser_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_service_browser_get_client),
                   TWN_LIBRARY_FUNCTION(library, avahi_service_browser_new),
                   TWN_LIBRARY_FUNCTION(library, avahi_service_resolver_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_service_resolver_new),
                   TWN_LIBRARY_FUNCTION(library, avahi_string_list_add_arbitrary),
                   TWN_LIBRARY_FUNCTION(library, avahi_string_list_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_string_list_get_next),
                   TWN_LIBRARY_FUNCTION(library, avahi_string_list_get_size),
                   TWN_LIBRARY_FUNCTION(library, avahi_string_list_get_text),
                   TWN_LIBRARY_FUNCTION(library, avahi_threaded_poll_free),
                   TWN_LIBRARY_FUNCTION(library, avahi_threaded_poll_get),
                   TWN_LIBRARY_FUNCTION(library, avahi_threaded_poll_lock),
                   TWN_LIBRARY_FUNCTION(library, avahi_threaded_poll_new),
                   TWN_LIBRARY_FUNCTION(library, avahi_threaded_poll_start),
                   TWN_LIBRARY_FUNCTION(library, avahi_threaded_poll_stop),
                   TWN_LIBRARY_FUNCTION(library, avahi_threaded_poll_unlock)};
    }();
    return loaded;
}

// Holds the Avahi thread's lock: its callbacks run only while it holds it, so whatever we do under
// it never overlaps with one, and an object freed under it is never called again.
class PollLock {
public:
    // Locks for the whole scope and unlocks on any exit, including a throw from the Avahi calls
    // made under it.
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { api().avahi_threaded_poll_lock(poll_); }
    ~PollLock() { api().avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

// An operation that must hear when the daemon goes away: its Avahi objects then answer nothing more.
class ClientUser {
public:
    // After this call the user is no longer in the Impl's set, so each user hears of one loss at
    // most.
    virtual void clientLost(int code) = 0;  // Avahi thread, lock held

protected:
    // Protected and non-virtual: the set only points at users and never deletes through this base.
    ~ClientUser() = default;
};

// TXT entries (the bytes of each, without length bytes) in wire order.
std::vector<std::vector<std::uint8_t>> entriesOf(std::span<const std::uint8_t> record) {
    std::vector<std::vector<std::uint8_t>> entries;
    std::size_t position = 0;
    // Each entry is a length byte followed by that many bytes; for example {3,'a','b','c',1,'x'}
    // gives "abc" and then "x".
    while (position < record.size()) {
        const std::size_t length = record[position];
        // An entry whose length runs past the end stops the parse and keeps the entries before it.
        // Since position < size here, the subtraction cannot wrap.
        if (length > record.size() - position - 1) break;
        entries.emplace_back(record.begin() + static_cast<std::ptrdiff_t>(position + 1),
                             record.begin() + static_cast<std::ptrdiff_t>(position + 1 + length));
        position += 1 + length;
    }
    return entries;
}

// Avahi keeps a string list newest first and turns it around once on the way to the wire, so adding
// the entries first to last sends them in wire order (checked against a raw query of the daemon).
AvahiStringList* toStringList(const std::vector<std::vector<std::uint8_t>>& entries) {
    AvahiStringList* list = nullptr;
    // Each add returns the new head; a null start makes a fresh list, and an empty input returns
    // null.
    for (const auto& entry : entries) list = api().avahi_string_list_add_arbitrary(list, entry.data(), entry.size());
    return list;
}

// The record of a resolved TXT list. The client library hands the entries over in wire order (only
// Avahi's own text form prints them last first), so they are taken as they come.
std::vector<std::uint8_t> recordOf(AvahiStringList* list) {
    std::vector<std::uint8_t> record;
    for (AvahiStringList* item = list; item != nullptr; item = api().avahi_string_list_get_next(item)) {
        const std::size_t size = api().avahi_string_list_get_size(item);
        // A length byte cannot hold more than 255, so a longer entry is left out rather than
        // written with a wrong length.
        if (size > 255) continue;
        const std::uint8_t* text = api().avahi_string_list_get_text(item);
        record.push_back(static_cast<std::uint8_t>(size));
        record.insert(record.end(), text, text + size);
    }
    return record;
}

// The numeric text of an A or AAAA record; link-local IPv6 keeps the interface as its scope.
std::optional<std::string> addressText(const void* data, std::size_t size, AvahiIfIndex interface) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    // Only 4-byte (IPv4) and 16-byte (IPv6) records are read; any other size gives no text.
    if (size == 4) {
        if (inet_ntop(AF_INET, data, text.data(), text.size()) == nullptr) return std::nullopt;
        return std::string(text.data());
    }
    if (size != 16 || inet_ntop(AF_INET6, data, text.data(), text.size()) == nullptr) return std::nullopt;
    std::string address(text.data());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // This is fe80::/10: the first byte is 0xfe and the top two bits of the second are 10, which
    // marks the address as link-local.
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) {
        std::array<char, IF_NAMESIZE> name{};
        // An interface index of zero or below, or one with no name, leaves no scope to append.
        if (interface <= 0 || if_indextoname(static_cast<unsigned>(interface), name.data()) == nullptr) {
            return std::nullopt;  // unusable without its scope
        }
        address += '%';
        address += name.data();
    }
    return address;
}

}  // namespace

// Shared by the backend and every operation it started, so an operation that outlives the backend
// (a test that fails half-way) still frees its objects on a live client.
struct AvahiBackend::Impl {
    explicit Impl(asio::any_io_executor executor) : core(std::move(executor)) {
        try {
            // Loads the library here, so that its absence surfaces as a DiscoveryException from
            // the constructor; later api() calls return the same table.
            api();
        } catch (const system::LibraryUnavailable& e) {
            throw DiscoveryException(std::string("cannot start discovery: ") + e.what());
        }
        poll = api().avahi_threaded_poll_new();
        if (poll == nullptr) throw DiscoveryException::startFailed(AVAHI_ERR_NO_MEMORY);
        // A poll that will not start is freed here, because the destructor does not run when the
        // constructor throws.
        if (api().avahi_threaded_poll_start(poll) < 0) {
            api().avahi_threaded_poll_free(poll);
            throw DiscoveryException::startFailed(AVAHI_ERR_FAILURE);
        }
        // Without a system bus no client can be made, even one that waits for the daemon: the
        // operations then fail one by one and their retries make the client once the bus is there,
        // rather than the whole start failing for good.
        const PollLock lock(poll);
        // The client is made under the poll lock because its state callback can already run on the
        // started poll thread.
        try {
            (void)currentClient();
        } catch (const DiscoveryException&) {
            // Told by the first operation that needs the client.
        }
    }

    ~Impl() {
        // Stops the poll thread first, so no callback runs while the clients and the poll are
        // being freed.
        api().avahi_threaded_poll_stop(poll);
        // Retired clients are freed before the current one, and all of them before the poll they
        // were made on.
        for (AvahiClient* old : retired) api().avahi_client_free(old);
        if (client != nullptr) api().avahi_client_free(client);
        api().avahi_threaded_poll_free(poll);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    static void onClientState(AvahiClient* client, AvahiClientState state, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        switch (state) {
            // connected records that the daemon was reached, so a later CONNECTING means it was
            // lost rather than not yet found.
            case AVAHI_CLIENT_S_RUNNING:
                impl.connected = true;
                break;
            case AVAHI_CLIENT_FAILURE:
                // failed makes the next currentClient() call make a new client; the users of this
                // one are told now.
                impl.failed = true;
                impl.loseUsers(api().avahi_client_errno(client));
                break;
            case AVAHI_CLIENT_CONNECTING:
                // The daemon went away (or is not there yet); whatever we had registered with it is gone.
                if (impl.connected) impl.loseUsers(AVAHI_ERR_DISCONNECTED);
                impl.connected = false;
                break;
            default:
                break;
        }
    }

    void loseUsers(int code) {
        // Taken out before the calls, so each user present now is told once and the set is left
        // empty.
        const std::set<ClientUser*> lost = std::exchange(users, {});
        for (ClientUser* user : lost) user->clientLost(code);
    }

    // The client to start an operation with (lock held); a failed one is replaced, and kept until the
    // end because objects of it may still be freed one by one.
    AvahiClient* currentClient() {
        // For example, after AVAHI_CLIENT_FAILURE sets failed, the next operation makes a fresh
        // client here and the old one moves to retired.
        if (client == nullptr || failed) {
            int error = 0;
            // AVAHI_CLIENT_NO_FAIL lets the client be made while no daemon runs; it then waits in
            // the connecting state. This Impl is the callback's userdata, and it cannot be copied
            // or moved.
            AvahiClient* fresh = api().avahi_client_new(api().avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                                        onClientState, this, &error);
            // On a throw, client, retired and failed stay as they were, so the next call tries
            // again.
            if (fresh == nullptr) throw DiscoveryException::startFailed(error);
            if (client != nullptr) retired.push_back(client);
            client = fresh;
            failed = false;
        }
        return client;
    }

    // The executor that every reply is posted to; replies run only there.
    asio::any_io_executor core;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    std::vector<AvahiClient*> retired;
    // Under the lock:
    bool connected = false;
    bool failed = false;
    // The operations that currently hold Avahi objects of the client; loseUsers tells them when
    // that client is lost.
    std::set<ClientUser*> users;
};

namespace {

using Impl = AvahiBackend::Impl;

// Replies of one browse go through this; once stopped (core thread) nothing more is delivered.
struct BrowseDelivery {
    // Points at the caller's replies object; it is used only while stopped is false.
    BrowseReplies* replies;
    // Written and read only on the core thread, so it needs no lock.
    bool stopped = false;
};

class AvahiBrowse final : public BrowseOperations, public ClientUser {
public:
    // The delivery block is shared with every posted reply, so a reply queued before release still
    // finds the flag after this object is gone.
    AvahiBrowse(std::shared_ptr<Impl> impl, BrowseReplies& replies)
        : impl_(std::move(impl)), delivery_(std::make_shared<BrowseDelivery>(BrowseDelivery{&replies})) {}

    // With release here, destroying a browse frees its Avahi objects and silences its replies.
    ~AvahiBrowse() override { release(); }

    void start(const std::string& serviceType) {
        const PollLock lock(impl_->poll);
        AvahiClient* client = impl_->currentClient();
        browser_ = api().avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType.c_str(),
                                                   nullptr, AvahiLookupFlags(0), onBrowse, this);
        if (browser_ == nullptr) throw DiscoveryException::startFailed(api().avahi_client_errno(client));
        // Joins the users only once the browser exists; a throw above leaves nothing registered.
        impl_->users.insert(this);
    }

    void resolve(OperationId id, const ServiceKey& key) override {
        const PollLock lock(impl_->poll);
        // The watch is made first because its address is the resolver's userdata; a throw below
        // frees the watch with no resolver attached.
        auto watch = std::make_unique<Watch>(this, id);
        AvahiClient* client = impl_->currentClient();
        watch->resolver = api().avahi_service_resolver_new(
            client, key.interfaceIndex, key.protocol, key.instanceName.c_str(), key.serviceType.c_str(),
            key.domain.c_str(), AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS, onResolve, watch.get());
        if (watch->resolver == nullptr) throw DiscoveryException::startFailed(api().avahi_client_errno(client));
        // One id can gather several watches, such as its resolve and its address lookups; cancel
        // frees them all together.
        watches_[id].push_back(std::move(watch));
    }

    void lookUpAddresses(OperationId id, const ServiceKey& key, const std::string& host) override {
        const PollLock lock(impl_->poll);
        AvahiClient* client = impl_->currentClient();
        std::vector<std::unique_ptr<Watch>> started;
        // One record browser per address family: A for IPv4, then AAAA for IPv6.
        for (const std::uint16_t type : {AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA}) {
            auto watch = std::make_unique<Watch>(this, id);
            watch->records =
                api().avahi_record_browser_new(client, key.interfaceIndex, AVAHI_PROTO_UNSPEC, host.c_str(),
                                               AVAHI_DNS_CLASS_IN, type, AvahiLookupFlags(0), onRecord, watch.get());
            // If the second browser fails, the first is freed as well, so a lookup starts whole or
            // not at all. The error code is read before that free.
            if (watch->records == nullptr) {
                const int code = api().avahi_client_errno(client);
                for (auto& done : started) done->free();
                throw DiscoveryException::startFailed(code);
            }
            started.push_back(std::move(watch));
        }
        // The watches join the id only once both have started.
        auto& list = watches_[id];
        for (auto& watch : started) list.push_back(std::move(watch));
    }

    void cancel(OperationId id) override {
        const PollLock lock(impl_->poll);
        const auto it = watches_.find(id);
        // An id that is unknown or already cancelled is ignored.
        if (it == watches_.end()) return;
        // These are freed under the lock, so no callback of these watches runs after this point.
        for (auto& watch : it->second) watch->free();
        watches_.erase(it);
    }

    asio::awaitable<void> stop() override {
        // Finishes at once; nothing waits for Avahi.
        release();
        co_return;
    }

    // Each loss becomes one browseFailed carrying the client's error, posted to the core.
    void clientLost(int code) override { deliver(&BrowseReplies::browseFailed, code); }

private:
    // One resolver or record browser, and where its answers go.
    struct Watch {
        Watch(AvahiBrowse* watchOwner, OperationId watchId) : owner(watchOwner), id(watchId) {}

        AvahiBrowse* owner;
        OperationId id;
        AvahiServiceResolver* resolver = nullptr;
        AvahiRecordBrowser* records = nullptr;
        // Record answers before the first "all for now" arrive as one batch.
        bool settled = false;
        std::vector<AddressAnswer> pending;

        void free() {
            if (resolver != nullptr) api().avahi_service_resolver_free(std::exchange(resolver, nullptr));
            if (records != nullptr) api().avahi_record_browser_free(std::exchange(records, nullptr));
        }
    };

    template <class Method, class... Args>
    void deliver(Method method, Args... args) {
        // The arguments are copied into the handler, because the callback's own data may be gone
        // once it returns. The shared delivery is copied as well, so the handler can outlive this
        // object.
        asio::post(impl_->core, [delivery = delivery_, method, args...] {
            if (!delivery->stopped) (delivery->replies->*method)(args...);
        });
    }

    // Frees everything of this browse; from here on no reply is delivered. Core thread.
    void release() {
        // Set before the lock is taken, on the core thread where the handlers run, so every reply
        // still queued is dropped.
        delivery_->stopped = true;
        const PollLock lock(impl_->poll);
        // Erasing an object that loseUsers already removed does nothing.
        impl_->users.erase(this);
        for (auto& [id, list] : watches_) {
            for (auto& watch : list) watch->free();
        }
        watches_.clear();
        // Pointers are nulled as they are freed and the watches are cleared, so a second release
        // (stop, then the destructor) frees nothing twice.
        if (browser_ != nullptr) api().avahi_service_browser_free(std::exchange(browser_, nullptr));
    }

    static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* self) {
        auto& browse = *static_cast<AvahiBrowse*>(self);
        // Avahi may pass null strings; they become empty.
        const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
        switch (event) {
            case AVAHI_BROWSER_NEW:
            case AVAHI_BROWSER_REMOVE: {
                const ServiceKey key{text(name), text(type), text(domain), interface, protocol};
                if (event == AVAHI_BROWSER_NEW) {
                    browse.deliver(&BrowseReplies::serviceFound, key);
                } else {
                    browse.deliver(&BrowseReplies::serviceRemoved, key);
                }
                break;
            }
            case AVAHI_BROWSER_FAILURE:
                // A browser failure reports the error of the browser's own client.
                browse.deliver(&BrowseReplies::browseFailed,
                               api().avahi_client_errno(api().avahi_service_browser_get_client(browser)));
                break;
            default:
                break;
        }
    }

    static void onResolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                          const char*, const char*, const char* host, const AvahiAddress*, std::uint16_t port,
                          AvahiStringList* txt, AvahiLookupResultFlags, void* self) {
        if (event != AVAHI_RESOLVER_FOUND) return;  // a failed resolve leaves the sighting as it was
        const auto& watch = *static_cast<Watch*>(self);
        // The host name and port go out with the TXT list rebuilt as a length-prefixed record.
        const ResolveAnswer answer{host != nullptr ? host : "", port, recordOf(txt)};
        watch.owner->deliver(&BrowseReplies::resolved, watch.id, answer);
    }

    static void onRecord(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char*, std::uint16_t, std::uint16_t, const void* data, std::size_t size,
                         AvahiLookupResultFlags, void* self) {
        auto& watch = *static_cast<Watch*>(self);
        if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) {
            // moreComing is true for answers held back before settling. An address with no usable
            // text is still reported, just without text.
            AddressAnswer answer{addressText(data, size, interface), event == AVAHI_BROWSER_NEW, !watch.settled};
            if (watch.settled) {
                // After settling, each change is delivered on its own with moreComing false.
                watch.owner->deliver(&BrowseReplies::addressChanged, watch.id, answer);
            } else {
                watch.pending.push_back(std::move(answer));
            }
        } else if (event == AVAHI_BROWSER_ALL_FOR_NOW && !watch.settled) {
            // The first "all for now" releases the held answers. For example, two A records
            // followed by ALL_FOR_NOW give two deliveries, with moreComing true and then false.
            // The A and AAAA watches each settle on their own.
            watch.settled = true;
            std::vector<AddressAnswer> batch = std::exchange(watch.pending, {});
            // An empty batch delivers nothing at all.
            if (!batch.empty()) batch.back().moreComing = false;
            for (const AddressAnswer& answer : batch)
                watch.owner->deliver(&BrowseReplies::addressChanged, watch.id, answer);
        }
    }

    std::shared_ptr<Impl> impl_;
    std::shared_ptr<BrowseDelivery> delivery_;
    AvahiServiceBrowser* browser_ = nullptr;
    // Watches are kept by operation id; each Watch is held on the heap, so the address given to
    // Avahi stays fixed as the map changes.
    std::map<OperationId, std::vector<std::unique_ptr<Watch>>> watches_;
};

struct RegisterDelivery {
    RegisterReplies* replies;
    // Set on the core thread by release; posted failures check it there.
    bool withdrawn = false;
};

class AvahiRegistration final : public Registration, public ClientUser {
public:
    AvahiRegistration(std::shared_ptr<Impl> impl, const Advertisement& advertisement, std::span<const std::uint8_t> txt,
                      RegisterReplies& replies)
        : impl_(std::move(impl)),
          delivery_(std::make_shared<RegisterDelivery>(RegisterDelivery{&replies})),
          name_(advertisement.instanceName),
          type_(advertisement.serviceType),
          port_(static_cast<std::uint16_t>(advertisement.port)),
          entries_(entriesOf(txt)) {}

    ~AvahiRegistration() override { release(); }

    void start() {
        const PollLock lock(impl_->poll);
        AvahiClient* client = impl_->currentClient();
        // With no instance name, the service is published under the host name Avahi reports.
        if (name_.empty()) {
            const char* host = api().avahi_client_get_host_name(client);
            if (host == nullptr) throw DiscoveryException::startFailed(api().avahi_client_errno(client));
            name_ = host;
        }
        group_ = api().avahi_entry_group_new(client, onGroupState, this);
        if (group_ == nullptr) throw DiscoveryException::startFailed(api().avahi_client_errno(client));
        // A group that could not be published is freed, and the registration does not join the
        // users.
        if (const int code = publish(group_); code < 0) {
            api().avahi_entry_group_free(std::exchange(group_, nullptr));
            throw DiscoveryException::startFailed(code);
        }
        impl_->users.insert(this);
    }

    asio::awaitable<void> withdraw() override {
        release();
        co_return;
    }

    void clientLost(int code) override { fail(code); }

private:
    // Adds the service and commits; a name another service holds is replaced by Avahi's alternative.
    int publish(AvahiEntryGroup* group) {
        // Bounds the renaming: after 32 collisions in a row it gives up and returns
        // AVAHI_ERR_COLLISION.
        constexpr int ATTEMPTS = 32;
        for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
            // A new list is made on each attempt and freed right after the add call.
            AvahiStringList* txt = toStringList(entries_);
            const int added = api().avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                         AvahiPublishFlags(0), name_.c_str(),
                                                                         type_.c_str(), nullptr, nullptr, port_, txt);
            api().avahi_string_list_free(txt);
            // A collision renames the service, clears what the group held, and tries again under
            // the new name.
            if (added == AVAHI_ERR_COLLISION) {
                rename();
                api().avahi_entry_group_reset(group);
                continue;
            }
            if (added < 0) return added;
            // Once the add succeeds the group is committed; the result is commit's code, which is
            // negative on error.
            return api().avahi_entry_group_commit(group);
        }
        return AVAHI_ERR_COLLISION;
    }

    void rename() {
        char* alternative = api().avahi_alternative_service_name(name_.c_str());
        // If there is no alternative, the name stays as it was, so the next attempt uses the same
        // name.
        if (alternative == nullptr) return;
        name_ = alternative;
        api().avahi_free(alternative);
    }

    void fail(int code) {
        // Posted to the core and dropped there once withdrawn.
        asio::post(impl_->core, [delivery = delivery_, code] {
            if (!delivery->withdrawn) delivery->replies->registrationFailed(code);
        });
    }

    void release() {
        // Like the browse's release: the flag is set first, then the group is freed under the
        // lock; a second call frees nothing.
        delivery_->withdrawn = true;
        const PollLock lock(impl_->poll);
        impl_->users.erase(this);
        if (group_ != nullptr) api().avahi_entry_group_free(std::exchange(group_, nullptr));
    }

    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto& registration = *static_cast<AvahiRegistration*>(self);
        // A collision after the commit, with another service on the same name, gets a new name and
        // the group is published again; a failure of that is reported, not thrown.
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            registration.rename();
            api().avahi_entry_group_reset(group);
            if (const int code = registration.publish(group); code < 0) registration.fail(code);
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            // A failure reports the error of the group's own client.
            registration.fail(api().avahi_client_errno(api().avahi_entry_group_get_client(group)));
        }
    }

    // Keeps the shared Impl, and with it the poll and the client, alive until this group is freed.
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<RegisterDelivery> delivery_;
    std::string name_;
    std::string type_;
    std::uint16_t port_;
    std::vector<std::vector<std::uint8_t>> entries_;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

// Impl's constructor loads the library and starts the poll, throwing DiscoveryException if either
// fails; a missing daemon or bus only shows up later, in the operations.
AvahiBackend::AvahiBackend(asio::any_io_executor core) : impl_(std::make_shared<Impl>(std::move(core))) {}

AvahiBackend::~AvahiBackend() = default;

std::unique_ptr<BrowseOperations> AvahiBackend::browse(const std::string& serviceType, BrowseReplies& replies) {
    auto browse = std::make_unique<AvahiBrowse>(impl_, replies);
    // A throw from start destroys the browse, and its release frees whatever had been made.
    browse->start(serviceType);
    return browse;
}

std::unique_ptr<Registration> AvahiBackend::registerService(const Advertisement& advertisement,
                                                            std::span<const std::uint8_t> txt,
                                                            RegisterReplies& replies) {
    auto registration = std::make_unique<AvahiRegistration>(impl_, advertisement, txt, replies);
    // A throw from start destroys the registration, whose release frees any group it made.
    registration->start();
    return registration;
}

}  // namespace twn::shared::discovery
