#include "shared/desktop/Engine.hpp"

#include "core/async/SteadyClock.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "shared/app/FailureText.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/desktop/DesktopCore.hpp"
#include "shared/desktop/EngineReach.hpp"
#include "shared/files/FileOutboundItem.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/storage/DocumentException.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace twn::shared::desktop {

namespace {

using core::protocol::DeviceId;
using core::protocol::message::TransferId;

/// Runs `work` with the engine, which the scope keeps until every task of it has ended; an engine
/// already released ends the call as cancelled.
template <class T>
asio::awaitable<T> withEngine(std::weak_ptr<app::Tarnwick> weak,
                              std::function<asio::awaitable<T>(app::Tarnwick&)> work) {
    const std::shared_ptr<app::Tarnwick> app = weak.lock();
    if (!app) std::rethrow_exception(core::async::makeCancellation());
    if constexpr (std::is_void_v<T>) {
        co_await work(*app);
    } else {
        co_return co_await work(*app);
    }
}

/// Runs `change`, then fails with NotSaved when `document` holds changes that are not on disk. The
/// store keeps such a change in memory and only logs the write's failure, but the next start would
/// not have it: the user who asked for it must hear so, and why.
asio::awaitable<void> savedOrFailed(asio::awaitable<void> change, const app::Tarnwick& app, std::string document) {
    co_await std::move(change);
    const storage::DocumentWrites::Names unsaved = app.unsaved().value();
    if (std::find(unsaved.begin(), unsaved.end(), document) == unsaved.end()) co_return;
    if (const std::exception_ptr cause = app.unsavedCause(document)) throw NotSaved(app::failureText(cause));
    // No write was tried: what is stored could not be read at the start and must not be lost to a
    // write over it.
    throw NotSaved("document " + document + " could not be read when Tarnwick started, and is kept as it was");
}

asio::awaitable<void> trustActing(trust::TrustStore& trust, DeviceId id, TrustAction action) {
    // Each change reports whether the device is known; an unknown one is no failure here.
    if (std::holds_alternative<trust_action::MarkVerified>(action)) {
        (void)co_await trust.markVerified(std::move(id));
    } else if (std::holds_alternative<trust_action::Unverify>(action)) {
        (void)co_await trust.unverify(std::move(id));
    } else if (auto* rename = std::get_if<trust_action::Rename>(&action)) {
        (void)co_await trust.rename(std::move(id), std::move(rename->nickname));
    } else if (auto* blocked = std::get_if<trust_action::SetBlocked>(&action)) {
        (void)co_await trust.setBlocked(std::move(id), blocked->blocked);
    } else if (auto* accept = std::get_if<trust_action::SetAcceptAutomatically>(&action)) {
        (void)co_await trust.setAcceptAutomatically(std::move(id), accept->enabled);
    } else if (auto* show = std::get_if<trust_action::SetShowNotifications>(&action)) {
        (void)co_await trust.setShowNotifications(std::move(id), show->enabled);
    } else {
        co_await trust.forget(std::move(id));
    }
}

/// The running send `transferId`; none when it is not listed (any more).
std::shared_ptr<app::OutgoingTransfer> listedSend(const app::Tarnwick& app, const TransferId& transferId) {
    for (const std::shared_ptr<app::OutgoingTransfer>& send : app.outgoing().value()) {
        if (send->offer().transferId == transferId) return send;
    }
    return nullptr;
}

/// Holds (`here`) or releases the send, or cancels it (no `here`); false when it is not listed.
asio::awaitable<bool> actingOnSend(app::Tarnwick& app, TransferId transferId, std::optional<bool> here) {
    const std::shared_ptr<app::OutgoingTransfer> send = listedSend(app, transferId);
    if (!send) co_return false;
    if (!here) {
        send->cancel();
    } else if (*here) {
        send->pause();
    } else {
        send->resume();
    }
    co_return true;
}

asio::awaitable<bool> answering(app::Tarnwick& app, std::uint64_t questionId, bool accept) {
    for (const std::shared_ptr<app::PendingPrompt>& prompt : app.prompts().pending().value()) {
        if (prompt->id() != questionId) continue;
        if (accept) {
            prompt->accept();
        } else {
            prompt->decline();
        }
        co_return true;
    }
    co_return false;
}

asio::awaitable<void> cancellingSendsWithin(app::Tarnwick& app, std::chrono::milliseconds limit) {
    core::async::SteadyClock clock;
    asio::awaitable<void> cancelling = app.cancelSending();
    co_await DesktopCore::cancelWithin(clock, limit, std::move(cancelling));
}

asio::awaitable<bool> answeringSend(std::weak_ptr<SendQuestions> weak, std::uint64_t questionId, bool send) {
    const std::shared_ptr<SendQuestions> questions = weak.lock();
    co_return questions && questions->answer(questionId, send);
}

using Reach = Engine::Reach;

/// Runs `work` with the engine on the core and hands its outcome to `done` through the post.
template <class T>
void callCore(const Reach& reach, std::function<asio::awaitable<T>(app::Tarnwick&)> work, Completion<T> done) {
    const std::shared_ptr<CoreDoor> door = reach.door.lock();
    if (!door) {
        CoreDoor::complete<T>(reach.post, std::move(done), Outcome<T>::failed(core::async::makeCancellation()));
        return;
    }
    door->launch<T>(withEngine<T>(reach.app, std::move(work)), std::move(done));
}

template <class T>
Watching watchOf(const Reach& reach, std::function<core::async::Stream<T>(app::Tarnwick&)> select,
                 std::function<void(T)> onChange) {
    const std::shared_ptr<CoreDoor> door = reach.door.lock();
    if (!door) return Watching();
    // The stream is made on the core, in the watch's task, while the scope keeps the engine.
    auto make = [app = reach.app, select = std::move(select)]() -> core::async::Stream<T> {
        const std::shared_ptr<app::Tarnwick> running = app.lock();
        if (!running) std::rethrow_exception(core::async::makeCancellation());
        return select(*running);
    };
    return door->watch<T>(std::move(make), std::move(onChange));
}

/// An incoming transfer's hold and cancel, as the handle's calls.
struct IncomingActions {
    std::function<void(bool)> hold;
    std::function<void()> stop;
};

IncomingActions incomingActions(const Engine& engine, DeviceId sender, TransferId transferId) {
    IncomingActions actions;
    actions.hold = [engine, sender, transferId](bool here) {
        if (here) {
            engine.pauseIncoming(sender, transferId, {});
        } else {
            engine.resumeIncoming(sender, transferId, {});
        }
    };
    actions.stop = [engine, sender = std::move(sender), transferId = std::move(transferId)] {
        engine.cancelIncoming(sender, transferId, {});
    };
    return actions;
}

app::ActiveTransfer reachedThroughDoor(const Engine& engine, const app::ActiveTransfer& row) {
    // The row's own actions act on the core's objects where they are called; the interface calls
    // them on its thread, so they are replaced by calls through the door, on the core, and the row
    // the interface keeps holds nothing of the core.
    const TransferId transferId = row.offer().transferId;
    IncomingActions actions{[](bool) {}, [] {}};
    if (!row.incoming()) {
        actions.hold = [engine, transferId](bool here) { engine.holdOutgoing(transferId, here, {}); };
        actions.stop = [engine, transferId] { engine.cancelOutgoing(transferId, {}); };
    } else if (row.sender()) {
        actions = incomingActions(engine, *row.sender(), transferId);
    }
    return row.withActions(std::move(actions.hold), std::move(actions.stop));
}

app::WaitingTransfer reachedThroughDoor(const Engine& engine, const app::WaitingTransfer& row) {
    IncomingActions actions = incomingActions(engine, row.sender(), row.offer().transferId);
    return app::WaitingTransfer(row.id(), row.sender(), row.deviceName(), row.offer(), row.heldBytes(),
                                row.totalBytes(), row.since(), row.paused(), std::move(actions.hold),
                                std::move(actions.stop));
}

template <class Row>
Watching watchRows(const Engine& engine, const Reach& reach,
                   std::function<core::async::Stream<std::vector<Row>>(app::Tarnwick&)> select,
                   std::function<void(std::vector<Row>)> onChange) {
    // Mapped on the core, so the rows' own actions, and what they hold of the core, end there.
    auto rows = [engine, select = std::move(select)](app::Tarnwick& app) {
        return select(app).map([engine](const std::vector<Row>& listed) {
            std::vector<Row> reached;
            reached.reserve(listed.size());
            for (const Row& row : listed) reached.push_back(reachedThroughDoor(engine, row));
            return reached;
        });
    };
    return watchOf<std::vector<Row>>(reach, std::move(rows), std::move(onChange));
}

/// How the send `transfer` ended, once it has.
asio::awaitable<core::sender::SendResult> endOf(std::shared_ptr<app::OutgoingTransfer> transfer) {
    const core::sender::SendProgress ended =
        co_await transfer->progress().waitUntil([](const core::sender::SendProgress& progress) {
            return std::holds_alternative<core::sender::send_progress::Ended>(progress);
        });
    co_return std::get<core::sender::send_progress::Ended>(ended).result;
}

/// One transfer of a send before it is listed: what of the choice it carries and its items.
struct UnlistedPart {
    bool text = false;
    std::size_t firstFile = 0;
    std::vector<transfer::OutgoingContent> items;
    /// The earlier transfer it is offered as again.
    std::optional<TransferId> continuing;
    /// The files of its range that it leaves out; see SendPart.
    std::vector<std::size_t> skipped;
};

/// Lists `part` to `device`: the running send, or the failure's words when the engine refuses it.
std::variant<std::shared_ptr<app::OutgoingTransfer>, std::string> listingPart(app::Tarnwick& app,
                                                                              const app::NearbyDevice& device,
                                                                              UnlistedPart& part) {
    try {
        return app.sendTo(device, std::move(part.items), part.continuing);
    } catch (...) {
        core::async::rethrowIfCancellation();
        return app::failureText(std::current_exception());
    }
}

/// The part that continues `earlier` with the first of `files`: under its id while they are still
/// what it offered, else anew without those the receiver said it holds.
UnlistedPart resumedPart(const SendResumption& earlier, std::vector<transfer::OutgoingContent>& files) {
    const std::size_t count = earlier.offer.items.size();
    UnlistedPart part{false, 0, {}, std::nullopt, {}};
    core::protocol::message::Offer now{earlier.offer.transferId, {}};
    for (std::size_t i = 0; i < count; ++i) now.items.push_back(files[i].item);
    const bool same = core::protocol::message::sameItems(earlier.offer, now);
    if (same) part.continuing = earlier.offer.transferId;
    for (std::size_t i = 0; i < count; ++i) {
        if (!same && i < earlier.held.size() && earlier.held[i]) {
            part.skipped.push_back(i);
        } else {
            part.items.push_back(std::move(files[i]));
        }
    }
    return part;
}

/// The items of what was chosen, made here on the core, in the transfers they go as; a refusal
/// when something chosen cannot be sent.
asio::awaitable<std::variant<std::vector<UnlistedPart>, SendRefusal>> partsOf(const Reach& reach, SendChoice choice) {
    using Made = std::variant<std::vector<UnlistedPart>, SendRefusal>;
    std::vector<UnlistedPart> parts;
    if (choice.text) {
        std::optional<transfer::OutgoingContent> text = app::textContent(*choice.text);
        if (!text) {
            Made refused =
                choice.text->empty() ? SendRefusal(send_refusal::NoText{}) : SendRefusal(send_refusal::TextTooLong{});
            co_return refused;
        }
        // A receiver takes a text only as an offer of its own, so a text with files goes alone.
        parts.push_back(UnlistedPart{true, 0, {std::move(*text)}, std::nullopt, {}});
    }
    if (choice.files.empty()) co_return parts;
    std::vector<transfer::OutgoingContent> files;
    std::optional<std::string> unreadable;
    try {
        asio::awaitable<std::vector<transfer::OutgoingContent>> opening =
            reach.openFiles(std::move(choice.files), *reach.io);
        files = co_await std::move(opening);
    } catch (const files::UnreadableFile& failure) {
        unreadable = failure.path();
    }
    if (unreadable) {
        Made refused = SendRefusal(send_refusal::Unreadable{std::move(*unreadable)});
        co_return refused;
    }
    std::size_t from = 0;
    if (choice.resumes && !choice.resumes->offer.items.empty() && choice.resumes->offer.items.size() <= files.size()) {
        UnlistedPart resumed = resumedPart(*choice.resumes, files);
        // Every file of it is with the receiver already: nothing of it is offered.
        if (!resumed.items.empty()) parts.push_back(std::move(resumed));
        from = choice.resumes->offer.items.size();
    }
    // An offer carries so many items at most; the rest go as later parts, one at a time, so a
    // receiver is never asked to take more transfers at once than it runs.
    constexpr auto MOST = static_cast<std::size_t>(core::protocol::ProtocolLimits::MAX_ITEMS_PER_OFFER);
    for (; from < files.size(); from += MOST) {
        const auto first = files.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), from + MOST));
        parts.push_back(UnlistedPart{
            false, from, {std::make_move_iterator(first), std::make_move_iterator(last)}, std::nullopt, {}});
    }
    co_return parts;
}

/// The whole of one send on the core: its items are made, held and released here.
asio::awaitable<void> sendingInParts(app::Tarnwick& app, std::shared_ptr<const Reach> reach, app::NearbyDevice device,
                                     SendChoice choice, std::function<void(SendListed)> tell) {
    const std::shared_ptr<SendChains> chains = reach->chains.lock();
    const std::uint64_t stops = chains ? chains->stops : 0;
    std::variant<std::vector<UnlistedPart>, SendRefusal> made = co_await partsOf(*reach, std::move(choice));
    if (auto* refused = std::get_if<SendRefusal>(&made)) {
        tell(SendListed{{}, false, std::move(*refused)});
        co_return;
    }
    std::vector<UnlistedPart>& parts = std::get<std::vector<UnlistedPart>>(made);
    // Every send was cancelled while the files were looked at: this one was among them.
    if (chains && chains->stops != stops) parts.clear();
    // The text and the first files go at once; each later part once the one before it arrived.
    const std::size_t atOnce = std::min<std::size_t>(parts.size(), parts.empty() || !parts.front().text ? 1 : 2);
    SendListed listed;
    std::shared_ptr<app::OutgoingTransfer> running;
    for (std::size_t next = 0; next < parts.size(); ++next) {
        if (next >= atOnce) {
            const core::sender::SendResult result = co_await endOf(running);
            // The receiver has not got this part, so the later ones would arrive with a gap.
            const bool arrived = std::holds_alternative<core::sender::send_result::Completed>(result);
            if (!arrived || (chains && chains->stops != stops)) break;
        }
        const std::size_t count = parts[next].items.size() + parts[next].skipped.size();
        std::variant<std::shared_ptr<app::OutgoingTransfer>, std::string> sent = listingPart(app, device, parts[next]);
        if (auto* reason = std::get_if<std::string>(&sent)) {
            listed.refused = send_refusal::NotStarted{std::move(*reason)};
            break;
        }
        running = std::get<std::shared_ptr<app::OutgoingTransfer>>(std::move(sent));
        const UnlistedPart& part = parts[next];
        listed.parts.push_back(SendPart{running->offer().transferId, part.text, part.firstFile,
                                        part.text ? std::size_t{0} : count, part.skipped});
        if (next + 1 >= atOnce) {
            listed.more = next + 1 < parts.size();
            if (!listed.more) break;
            tell(std::exchange(listed, SendListed{}));
        }
    }
    // Told also when nothing more goes: whoever follows the send must not wait for more.
    listed.more = false;
    tell(std::move(listed));
}

}  // namespace

Engine::Engine(std::shared_ptr<const Reach> reach) : reach_(std::move(reach)) {}

const DeviceId& Engine::deviceId() const {
    return reach_->deviceId;
}

void Engine::send(app::NearbyDevice device, SendChoice choice, std::function<void(SendListed)> told) const {
    if (!told) told = [](const SendListed&) {};
    // Each telling goes through the post, like every completion, so the interface keeps their order.
    auto tell = [post = reach_->post, told](SendListed listed) {
        post([told, listed = std::move(listed)] { told(listed); });
    };
    // A send ended by the core's close, or by a failure of its own, is told as one that goes no further.
    Completion<void> ended = [told](Outcome<void> outcome) {
        if (outcome.succeeded()) return;
        SendListed none;
        if (!outcome.wasCancelled()) none.refused = send_refusal::NotStarted{app::failureText(outcome.failure())};
        told(none);
    };
    callCore<void>(
        *reach_,
        [reach = reach_, device = std::move(device), choice = std::move(choice), tell](app::Tarnwick& app) {
            return sendingInParts(app, reach, device, choice, tell);
        },
        std::move(ended));
}

void Engine::cancelSending(std::int64_t limitMillis, Completion<void> done) const {
    const auto limit = std::min(std::chrono::milliseconds(limitMillis), DesktopCore::LONGEST_CANCEL_LIMIT);
    if (limit <= std::chrono::milliseconds::zero()) {
        CoreDoor::complete<void>(reach_->post, std::move(done), Outcome<void>::success());
        return;
    }
    callCore<void>(
        *reach_,
        [limit, chains = reach_->chains](app::Tarnwick& app) {
            // On the core, before the cancel: a send whose part arrives meanwhile lists no more.
            if (const std::shared_ptr<SendChains> sends = chains.lock()) ++sends->stops;
            return cancellingSendsWithin(app, limit);
        },
        std::move(done));
}

void Engine::cancelIncoming(DeviceId sender, TransferId transferId, Completion<bool> done) const {
    callCore<bool>(
        *reach_,
        [sender = std::move(sender), transferId = std::move(transferId)](app::Tarnwick& app) {
            return app.cancelIncoming(sender, transferId);
        },
        std::move(done));
}

void Engine::pauseIncoming(DeviceId sender, TransferId transferId, Completion<bool> done) const {
    callCore<bool>(
        *reach_,
        [sender = std::move(sender), transferId = std::move(transferId)](app::Tarnwick& app) {
            return app.pauseIncoming(sender, transferId);
        },
        std::move(done));
}

void Engine::resumeIncoming(DeviceId sender, TransferId transferId, Completion<bool> done) const {
    callCore<bool>(
        *reach_,
        [sender = std::move(sender), transferId = std::move(transferId)](app::Tarnwick& app) {
            return app.resumeIncoming(sender, transferId);
        },
        std::move(done));
}

void Engine::holdOutgoing(TransferId transferId, bool here, Completion<bool> done) const {
    callCore<bool>(
        *reach_,
        [transferId = std::move(transferId), here](app::Tarnwick& app) { return actingOnSend(app, transferId, here); },
        std::move(done));
}

void Engine::cancelOutgoing(TransferId transferId, Completion<bool> done) const {
    callCore<bool>(
        *reach_,
        [transferId = std::move(transferId)](app::Tarnwick& app) {
            return actingOnSend(app, transferId, std::nullopt);
        },
        std::move(done));
}

void Engine::answerQuestion(std::uint64_t questionId, bool accept, Completion<bool> done) const {
    callCore<bool>(
        *reach_, [questionId, accept](app::Tarnwick& app) { return answering(app, questionId, accept); },
        std::move(done));
}

void Engine::answerSendQuestion(std::uint64_t questionId, bool send, Completion<bool> done) const {
    callCore<bool>(
        *reach_,
        [questionId, send, questions = reach_->questions](app::Tarnwick&) {
            return answeringSend(questions, questionId, send);
        },
        std::move(done));
}

void Engine::updateSettings(SettingsChange change, Completion<void> done) const {
    if (!change) throw std::invalid_argument("no settings change");
    callCore<void>(
        *reach_,
        [change = std::move(change)](app::Tarnwick& app) {
            return savedOrFailed(app.settings().update(change), app,
                                 std::string(settings::SettingsRepository::DOCUMENT_NAME));
        },
        std::move(done));
}

void Engine::withTrust(DeviceId id, TrustAction action, Completion<void> done) const {
    callCore<void>(
        *reach_,
        [id = std::move(id), action = std::move(action)](app::Tarnwick& app) {
            return savedOrFailed(trustActing(app.trust(), id, action), app,
                                 std::string(trust::DocumentTrustedDeviceStore::DOCUMENT_NAME));
        },
        std::move(done));
}

void Engine::adopt(std::string recordsDirectory, Completion<void> done) const {
    callCore<void>(
        *reach_,
        [recordsDirectory = std::move(recordsDirectory), io = reach_->io](app::Tarnwick& app) {
            return app.adopt(std::make_shared<storage::FileDocumentStore>(recordsDirectory, *io));
        },
        std::move(done));
}

Watching Engine::lookForDevices() const {
    const std::shared_ptr<CoreDoor> door = reach_->door.lock();
    if (!door) return Watching();
    std::function<asio::awaitable<void>(app::Tarnwick&)> looking = [](app::Tarnwick& app) {
        return app.lookForDevices();
    };
    return door->launchWatch(withEngine<void>(reach_->app, std::move(looking)));
}

Watching Engine::watchActive(std::function<void(std::vector<app::ActiveTransfer>)> onChange) const {
    return watchRows<app::ActiveTransfer>(
        *this, *reach_, [](app::Tarnwick& app) { return app.activeTransfers(); }, std::move(onChange));
}

Watching Engine::watchWaiting(std::function<void(std::vector<app::WaitingTransfer>)> onChange) const {
    return watchRows<app::WaitingTransfer>(
        *this, *reach_, [](app::Tarnwick& app) { return app.waitingTransfers(); }, std::move(onChange));
}

Watching Engine::watchQuestions(std::function<void(std::vector<OfferQuestion>)> onChange) const {
    // The questions cross as values: the interface answers by id, and holds nothing of the core.
    auto questions = [](app::Tarnwick& app) {
        return app.prompts().pending().stream().map([](const app::PendingPrompts::List& pending) {
            std::vector<OfferQuestion> open;
            open.reserve(pending.size());
            for (const auto& prompt : pending) open.push_back(OfferQuestion{prompt->id(), prompt->request()});
            return open;
        });
    };
    return watchOf<std::vector<OfferQuestion>>(*reach_, std::move(questions), std::move(onChange));
}

Watching Engine::watchSendQuestions(std::function<void(std::vector<SendQuestion>)> onChange) const {
    const std::shared_ptr<CoreDoor> door = reach_->door.lock();
    if (!door) return Watching();
    // Made on the core, in the watch's task: the questions live as long as the engine's platform,
    // which the scope keeps until every task of it has ended.
    auto make = [weak = reach_->questions]() -> core::async::Stream<SendQuestions::List> {
        const std::shared_ptr<SendQuestions> questions = weak.lock();
        if (!questions) std::rethrow_exception(core::async::makeCancellation());
        return questions->open().stream();
    };
    return door->watch<SendQuestions::List>(std::move(make), std::move(onChange));
}

Watching Engine::watchNearby(std::function<void(std::vector<app::NearbyDevice>)> onChange) const {
    return watchOf<std::vector<app::NearbyDevice>>(
        *reach_, [](app::Tarnwick& app) { return app.nearby().stream(); }, std::move(onChange));
}

Watching Engine::watchTrusted(std::function<void(std::vector<trust::TrustedDevice>)> onChange) const {
    return watchOf<std::vector<trust::TrustedDevice>>(
        *reach_, [](app::Tarnwick& app) { return app.trust().devices().stream(); }, std::move(onChange));
}

Watching Engine::watchSettings(std::function<void(settings::Settings)> onChange) const {
    return watchOf<settings::Settings>(
        *reach_, [](app::Tarnwick& app) { return app.settings().settings().stream(); }, std::move(onChange));
}

Watching Engine::watchReceiving(std::function<void(receiving::ReceivingState)> onChange) const {
    return watchOf<receiving::ReceivingState>(
        *reach_, [](app::Tarnwick& app) { return app.receiving().stream(); }, std::move(onChange));
}

Watching Engine::watchEnded(std::function<void(app::EndedTransfer)> onChange) const {
    return watchOf<app::EndedTransfer>(
        *reach_, [](app::Tarnwick& app) { return app.endedTransfers(); }, std::move(onChange));
}

}  // namespace twn::shared::desktop
