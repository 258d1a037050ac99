#pragma once
// The platform record of a headless peer: the Linux stores and files under its data folder, its key
// in a file, a listener on one fixed address, discovery only when asked for, and the interface
// services of HeadlessServices.

#include "Events.hpp"
#include "HeadlessServices.hpp"
#include "core/discovery/DnsSdBackend.hpp"
#include "shared/app/PlatformServices.hpp"

#include <asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>

namespace twn::test::peer {

struct PeerPlatformOptions {
    std::string data;
    std::string keyFile;
    std::shared_ptr<core::admission::InboundStorage> storage;
    std::shared_ptr<shared::receiving::ListenerFactory> listeners;
    /// DNS-SD through the system's avahi-daemon; none leaves discovery out.
    std::shared_ptr<core::discovery::DnsSdBackend> dnsSd;
    std::shared_ptr<shared::app::SendConfirmer> confirmer;
    /// The device name until its settings name another.
    std::string name = "tarnwick-peer";
};

[[nodiscard]] std::shared_ptr<const shared::app::PlatformServices> peerPlatform(
    PeerPlatformOptions options, std::shared_ptr<const core::crypto::CryptoProvider> crypto, Events& events,
    asio::thread_pool& io);

}  // namespace twn::test::peer
