#pragma once
// The transfer handed out for every accepted incoming offer: it forwards to the transfer the
// resuming admission accepted with, and its end is the one place that runs exactly once per
// accepted transfer, so that is where the transfer's history entry is written and its end is
// published. On the way it notes the first storage failure, so that the end can say why and which
// item.

#include "core/admission/InboundTransfer.hpp"
#include "core/async/Signal.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/app/StorageFailure.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class IncomingTransfers;

class Recorded final : public core::admission::InboundTransfer {
public:
    /// `announcedName` is the sender's cleaned Hello name (or its platform word), used when the
    /// trust store does not know the sender by the time the transfer ends. `owner` must outlive it.
    Recorded(std::shared_ptr<core::admission::InboundTransfer> inner, core::protocol::DeviceId sender,
             std::string announcedName, core::protocol::message::Offer offer, IncomingTransfers& owner);

    core::async::Stream<bool> pausedHere() override;
    asio::awaitable<void> append(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<void> appendBuffer(std::vector<std::uint8_t>& bytes) override;
    asio::awaitable<void> begin(std::int32_t index, std::int64_t offset) override;
    /// Ends the inner transfer first (which updates the ledger), then records and publishes; the
    /// entry is written even when the inner end fails, whose failure then goes on.
    asio::awaitable<void> end(core::admission::InboundOutcome outcome) override;
    asio::awaitable<std::vector<core::protocol::message::HeldItem>> held() override;
    asio::awaitable<void> pausedBySender(bool paused) override;
    /// Stores the item, unless the transfer is abandoned first: then the store (waiting for the
    /// user interface to take a text, say) is given up and ends by cancellation.
    asio::awaitable<void> store(std::int32_t index) override;
    /// The same for the items together.
    asio::awaitable<void> storeAll(std::vector<std::int32_t> indexes) override;

    /// The user cancelled the transfer: a store under way or to come is given up, so the transfer
    /// ends without waiting for the interface, which still answers its open call later. Any thread.
    void abandon() { (void)abandoned_.complete(); }
    [[nodiscard]] const core::protocol::DeviceId& sender() const { return sender_; }
    [[nodiscard]] const core::protocol::message::Offer& offer() const { return offer_; }

    [[nodiscard]] const std::shared_ptr<core::admission::InboundTransfer>& inner() const { return inner_; }
    [[nodiscard]] const std::string& announcedName() const { return announcedName_; }

private:
    std::shared_ptr<core::admission::InboundTransfer> inner_;
    core::protocol::DeviceId sender_;
    std::string announcedName_;
    core::protocol::message::Offer offer_;
    /// `work` (a store of the inner transfer) unless the transfer is abandoned first.
    asio::awaitable<void> unlessAbandoned(asio::awaitable<void> work);
    /// `work` of the inner transfer on `item`, its storage failure noted when it is the first.
    asio::awaitable<void> noting(asio::awaitable<void> work, std::optional<std::int32_t> item);

    IncomingTransfers& owner_;
    core::async::Signal abandoned_;
    /// The item the latest `begin` opened.
    std::optional<std::int32_t> open_;
    /// The first storage failure; every call that notes it runs on the session's one-at-a-time executor.
    std::optional<StorageFailure> storageFailure_;
};

}  // namespace twn::shared::app
