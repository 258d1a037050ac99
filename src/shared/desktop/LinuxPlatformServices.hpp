#pragma once
// The platform record of this build: the Linux facilities behind every field the engine starts
// with. The data folder and its "documents" folder are made (0700) on the way, blocking, on the
// caller's thread; a failure there is ignored, as the stores report their own failures later.

#include "core/discovery/DnsSdBackend.hpp"
#include "shared/app/PlatformServices.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {

/// The word this build announces in its Hello and its advertisement.
inline constexpr std::string_view LINUX_PLATFORM = "linux";

/// A browser and an advertiser over one DNS-SD backend, which they keep alive.
struct DnsSdDiscovery {
    std::shared_ptr<core::discovery::ServiceBrowser> browser;
    std::shared_ptr<core::discovery::ServiceAdvertiser> advertiser;
};
[[nodiscard]] DnsSdDiscovery dnsSdDiscovery(std::shared_ptr<core::discovery::DnsSdBackend> backend);

/// Opens TCP connections with connects timed on `clock`.
[[nodiscard]] app::PlatformServices::OpenFunction connectionOpener(std::shared_ptr<core::async::Clock> clock);

/// Builds new objects at every call:
/// - `storage`: where received items go (`NothingReceived` in a send-only process);
/// - `dnsSd`: the DNS-SD backend of the browser and the advertiser, in the program an
///   `AvahiBackend` on the core executor; the record keeps it alive;
/// - `io`: the pool of the blocking file work, which must outlive the record.
/// The default device name comes from this machine (`DefaultDeviceName::ofThisMachine`).
[[nodiscard]] app::PlatformServices linuxPlatformServices(
    const std::string& dataDirectory, std::shared_ptr<core::admission::InboundStorage> storage,
    std::shared_ptr<app::SendConfirmer> confirmer, std::string appVersion,
    std::shared_ptr<identity::SecretStore> secrets, app::PlatformServices::ReportFailure reportFailure,
    std::shared_ptr<core::discovery::DnsSdBackend> dnsSd, asio::thread_pool& io);

}  // namespace twn::shared::desktop
