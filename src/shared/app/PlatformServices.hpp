#pragma once
// Every platform facility the engine uses, handed to it in one record when it starts, so that the
// engine never chooses a listener, a DNS-SD implementation, a clock or a document folder itself.
// Built once per start (on Linux by `desktop::linuxPlatformServices`, or by a caller of its own),
// never changed afterwards, and shared by every task of the engine: each facility keeps its own
// thread rules.

#include "core/admission/InboundStorage.hpp"
#include "core/async/Clock.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/discovery/DeviceRegistry.hpp"
#include "core/discovery/ServiceAdvertiser.hpp"
#include "core/discovery/ServiceBrowser.hpp"
#include "core/protocol/message/ItemKind.hpp"
#include "core/sender/NetworkMonitor.hpp"
#include "shared/app/SendConfirmer.hpp"
#include "shared/identity/SecretStore.hpp"
#include "shared/receiving/ListenerFactory.hpp"
#include "shared/storage/DocumentStore.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twn::shared::app {

struct PlatformServices {
    /// Opens a TCP connection to one candidate address of a device; null when none was ready in time.
    using OpenFunction = core::discovery::DeviceRegistry::OpenFunction;
    /// Milliseconds since 1970 on the wall clock: every time that is stored.
    using NowMillis = std::function<std::int64_t()>;
    /// Takes a failure that has no caller; never throws.
    using ReportFailure = std::function<void(std::exception_ptr)>;

    std::shared_ptr<const core::crypto::CryptoProvider> crypto;
    std::shared_ptr<identity::SecretStore> secrets;
    /// The data folder's "documents" store.
    std::shared_ptr<storage::DocumentStore> documents;
    /// Where received items go; a send-only process has one that receives nothing.
    std::shared_ptr<core::admission::InboundStorage> storage;
    std::shared_ptr<receiving::ListenerFactory> listeners;
    std::shared_ptr<core::discovery::ServiceBrowser> browser;
    std::shared_ptr<core::discovery::ServiceAdvertiser> advertiser;
    OpenFunction open;
    std::shared_ptr<SendConfirmer> confirmer;
    /// The word this build announces in its Hello and its advertisement.
    std::string platform;
    /// The device name while the settings hold none.
    std::string defaultDeviceName;
    std::string appVersion;
    /// The kinds of item this device takes, in the order its Hello lists them.
    std::vector<core::protocol::message::ItemKind> accepts;
    NowMillis nowMillis;
    /// Whether a local network is usable, asked before a send retries.
    std::shared_ptr<core::sender::NetworkMonitor> network;
    /// The monotonic clock of time-outs, rate windows and keep-alive.
    std::shared_ptr<core::async::Clock> clock;
    ReportFailure reportFailure;
};

}  // namespace twn::shared::app
