#pragma once
// The started engine as the desktop interface holds it. Every call returns at once on the caller's
// thread: it hops to the core, runs there as a child of the entry object's scope, and posts its
// result back to the given completion, which is called exactly once. A handle never keeps the
// engine alive: once the entry object is closed (or gone), every call completes as cancelled and
// touches nothing of it, and every watch ends.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/EndedTransfer.hpp"
#include "shared/app/NearbyDevice.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "shared/desktop/OfferQuestion.hpp"
#include "shared/desktop/Outcome.hpp"
#include "shared/desktop/SendChoice.hpp"
#include "shared/desktop/SendQuestion.hpp"
#include "shared/desktop/Watching.hpp"
#include "shared/identity/SecretPlace.hpp"
#include "shared/receiving/ReceivingState.hpp"
#include "shared/settings/Settings.hpp"
#include "shared/trust/TrustedDevice.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace twn::shared::desktop {

/// One change of what the user decided about a known device.
namespace trust_action {
struct MarkVerified {};
struct Unverify {};
/// None, or a name that cleans to nothing, clears the nickname.
struct Rename {
    std::optional<std::string> nickname;
};
struct SetBlocked {
    bool blocked = false;
};
struct SetAcceptAutomatically {
    bool enabled = false;
};
struct SetShowNotifications {
    bool enabled = false;
};
struct Forget {};
}  // namespace trust_action

using TrustAction =
    std::variant<trust_action::MarkVerified, trust_action::Unverify, trust_action::Rename, trust_action::SetBlocked,
                 trust_action::SetAcceptAutomatically, trust_action::SetShowNotifications, trust_action::Forget>;

/// A change of the settings or of a known device that is in effect but could not be written to
/// disk: it holds until the core closes. The message says why it was not saved.
class NotSaved : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Engine {
public:
    using SettingsChange = std::function<settings::Settings(const settings::Settings&)>;
    /// What the core reaches through; its own header, on the core's side.
    struct Reach;

    /// Made by the entry object's start.
    explicit Engine(std::shared_ptr<const Reach> reach);

    /// This device's id, fixed for the engine's life; readable on any thread.
    [[nodiscard]] const core::protocol::DeviceId& deviceId() const;

    /// Sends what the user chose to `device` and lets it run by itself: the core makes the items
    /// (every file looked at in one trip; the first that cannot be read refuses the whole send
    /// before anything is listed) and holds them. A text with files goes first, alone; files beyond
    /// what one offer carries go as consecutive transfers, each once the one before it has arrived,
    /// and the rest are dropped when one does not arrive or every send is cancelled. `told` is
    /// called through the post as SendListed says, the last time with `more` false.
    void send(app::NearbyDevice device, SendChoice choice, std::function<void(SendListed)> told) const;
    /// Cancels every running send (and lists no later part of one) and waits until none runs, for
    /// at most `limitMillis`; a limit of zero or less completes at once and cancels nothing.
    /// Reaching the limit is no failure.
    void cancelSending(std::int64_t limitMillis, Completion<void> done) const;

    /// False when there was nothing to cancel.
    void cancelIncoming(core::protocol::DeviceId sender, core::protocol::message::TransferId transferId,
                        Completion<bool> done) const;
    /// True when that transfer is in progress, whether or not the hold changed.
    void pauseIncoming(core::protocol::DeviceId sender, core::protocol::message::TransferId transferId,
                       Completion<bool> done) const;
    void resumeIncoming(core::protocol::DeviceId sender, core::protocol::message::TransferId transferId,
                        Completion<bool> done) const;
    /// Holds (`here`) or releases this side's hold of the running send `transferId`; false when no
    /// such send runs.
    void holdOutgoing(core::protocol::message::TransferId transferId, bool here, Completion<bool> done) const;
    /// False when no such send runs.
    void cancelOutgoing(core::protocol::message::TransferId transferId, Completion<bool> done) const;
    /// Answers the open question about an incoming offer `questionId`; the first answer counts, and
    /// one to a question no longer open changes nothing. False when no such question is open.
    void answerQuestion(std::uint64_t questionId, bool accept, Completion<bool> done) const;
    /// Answers the open question whether to send (a SendQuestion's id) in the same way.
    void answerSendQuestion(std::uint64_t questionId, bool send, Completion<bool> done) const;

    /// Stores the settings `change` gives from the current ones (this device's name among them). A
    /// change that could not be written to disk fails with NotSaved, though it holds until the core
    /// closes.
    void updateSettings(SettingsChange change, Completion<void> done) const;
    /// Applies `action` to the known device `id`; done also when no such device is known. Fails, as
    /// a settings change does, when the change could not be written to disk.
    void withTrust(core::protocol::DeviceId id, TrustAction action, Completion<void> done) const;
    /// The engine takes over what a send-only process recorded in `recordsDirectory`.
    void adopt(std::string recordsDirectory, Completion<void> done) const;

    /// Keeps the device search running until the handle is stopped; several may run at once.
    [[nodiscard]] Watching lookForDevices() const;

    // Watches: each calls `onChange` through `post` with the current value first (the lists and
    // values), then with each change, until stopped or the engine ends. The actions of the transfers
    // they give are this handle's calls: they return at once on any thread and run on the core.
    [[nodiscard]] Watching watchActive(std::function<void(std::vector<app::ActiveTransfer>)> onChange) const;
    [[nodiscard]] Watching watchWaiting(std::function<void(std::vector<app::WaitingTransfer>)> onChange) const;
    [[nodiscard]] Watching watchQuestions(std::function<void(std::vector<OfferQuestion>)> onChange) const;
    /// The open questions whether to send, oldest first: a question leaves the list once answered
    /// or once its send no longer waits for it.
    [[nodiscard]] Watching watchSendQuestions(std::function<void(std::vector<SendQuestion>)> onChange) const;
    [[nodiscard]] Watching watchNearby(std::function<void(std::vector<app::NearbyDevice>)> onChange) const;
    [[nodiscard]] Watching watchTrusted(std::function<void(std::vector<trust::TrustedDevice>)> onChange) const;
    [[nodiscard]] Watching watchSettings(std::function<void(settings::Settings)> onChange) const;
    [[nodiscard]] Watching watchReceiving(std::function<void(receiving::ReceivingState)> onChange) const;
    /// Each transfer of either direction that ends from the engine's start on, once, in the order
    /// they ended, kept until collected. There is one collection for both directions: a second
    /// watch takes its share of the same transfers, so the interface watches this in one place.
    [[nodiscard]] Watching watchEnded(std::function<void(app::EndedTransfer)> onChange) const;

private:
    std::shared_ptr<const Reach> reach_;
};

namespace engine_start {
struct Ready {
    Engine engine;
};
struct NoIdentity {
    /// Why the identity is unavailable; null when the store gave no failure (no usable key).
    std::exception_ptr cause;
    /// Where the identity is kept.
    identity::SecretPlace place;
    /// Whether it cannot be read, is missing, or is not a key.
    identity::SecretTrouble kind = identity::SecretTrouble::Failed;
};
}  // namespace engine_start

/// How a start of the entry object ended.
using EngineStart = std::variant<engine_start::Ready, engine_start::NoIdentity>;

}  // namespace twn::shared::desktop
