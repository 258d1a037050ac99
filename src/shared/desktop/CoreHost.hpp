#pragma once
// The entry object as the desktop interface holds it: it starts the core for the application or a
// send-only process and closes it, and hands back the engine. Everything the core needs of the
// interface is given as plain functions, run on the interface's thread through its post; the
// services the core builds around them (the delivery of received items, the send questions, the
// identity's store) are made and held on the core's side, and the open send questions are watched
// through the engine, as the offers' are. Nothing of the core is visible here.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/NotificationPayload.hpp"
#include "shared/desktop/Engine.hpp"
#include "shared/desktop/Outcome.hpp"
#include "shared/files/StoredFile.hpp"
#include "shared/identity/SecretPlace.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace twn::core::async {
class Clock;
}

namespace twn::shared::app {
struct PlatformServices;
}

namespace twn::shared::desktop {

class DesktopCore;
struct PlatformRequest;

class CoreHost {
public:
    /// Builds the platform record of a start (tests give their own); none: this build's.
    using BuildPlatform = std::function<app::PlatformServices(const PlatformRequest&)>;

    /// What the interface does with what the core hands it, each on the interface's thread.
    struct Handlers {
        std::function<void(core::protocol::DeviceId sender, std::string text)> text;
        std::function<void(core::protocol::DeviceId sender, core::protocol::message::NotificationPayload notification)>
            notification;
        /// A file placed for an incoming transfer.
        std::function<void(const files::StoredFile& file)> stored;
        /// A failure that has no caller.
        std::function<void(std::exception_ptr failure)> failure;
        /// The start has waited IDENTITY_PATIENCE for the identity's store, which keeps it there.
        std::function<void(identity::SecretPlace place)> waiting = {};
    };

    /// Where this device's identity is kept.
    struct Identity {
        /// A key file of its own at this path, which the data folder's record does not speak of;
        /// none: the data folder's recorded choice (the Secret Service when one answered at the
        /// first start, else "identity.key" in it).
        std::optional<std::string> keyFile;
        /// False where the user's setting keeps the identity in "identity.key", whatever is recorded.
        bool keyring = true;
        /// Makes a new identity where the one made here is missing; only once the user said so.
        bool startAsNewDevice = false;
    };

    /// How long a start waits for the identity's store before it says so: a keyring service that
    /// holds its bus name but does not answer keeps it waiting for most of a minute.
    static constexpr std::chrono::seconds IDENTITY_PATIENCE{4};

    /// Starts the core thread and the I/O pool; completions and handlers run through `post`.
    explicit CoreHost(Post post, BuildPlatform buildPlatform = {});
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;
    /// Closes and waits until the core has ended (see DesktopCore).
    ~CoreHost();

    /// The receiving application's start (see DesktopCore::start).
    void start(std::string dataDirectory, std::string receivedFilesDirectory, std::string partialsDirectory,
               std::string appVersion, Identity identity, Handlers handlers, Completion<EngineStart> done);
    /// A send-only process's start beside the application (see DesktopCore::startSending).
    void startSending(std::string dataDirectory, std::string recordsDirectory, std::string appVersion,
                      Identity identity, Handlers handlers, Completion<EngineStart> done);
    /// Cancels everything the core runs and returns at once; `ended`, if given, is posted once every
    /// task of the core has ended, for every call (a second one cancels nothing more).
    void close(Completion<void> ended = {});

private:
    Post post_;
    /// Times IDENTITY_PATIENCE; it outlives the core, whose starts wait on it.
    std::unique_ptr<core::async::Clock> clock_;
    std::unique_ptr<DesktopCore> core_;
};

}  // namespace twn::shared::desktop
