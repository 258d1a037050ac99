#pragma once
// Remembers every paused outgoing send in "held-sends.json", so that after a restart the system
// knows which sends were on hold, since when, to which device and with which offer, and a new send
// of the same files to the same device can continue an earlier process's hold.

#include "core/async/AsyncMutex.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/JsonDocument.hpp"
#include "shared/storage/OrderedMap.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::transfer {

class HeldSends {
public:
    static constexpr std::string_view DOCUMENT_NAME = "held-sends.json";
    /// A hold this old has outlived the standard retry timing's pause limit (24 hours).
    static const std::int64_t PAUSE_LIMIT_MILLIS;

    struct Held {
        core::protocol::DeviceId receiver;
        /// The name under which the user knows the receiver, for display.
        std::string deviceName;
        core::protocol::message::Offer offer;
        /// Milliseconds since 1970 when the hold began.
        std::int64_t since = 0;
        friend bool operator==(const Held&, const Held&) = default;
    };

    struct Loaded {
        /// Holds within the pause limit, in document order.
        std::vector<Held> waiting;
        /// Holds past it, in document order.
        std::vector<Held> expired;
    };

    /// One row of the document, as written; all four keys are required.
    struct Stored {
        std::string receiver;
        std::string deviceName;
        /// The Offer control message's JSON text, exactly as the wire codec writes it.
        std::string offer;
        std::int64_t since = 0;
        friend bool operator==(const Stored&, const Stored&) = default;
    };
    [[nodiscard]] static storage::JsonSerializer<std::vector<Stored>> serializer();

    /// Reads nothing.
    HeldSends(storage::DocumentStore& documents, std::function<std::int64_t()> nowMillis,
              storage::DocumentWrites& writes);
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;

    /// Reads the document once at start: the waiting holds become candidates for `takeOver`; the
    /// expired ones leave the document.
    asio::awaitable<Loaded> load();
    /// Records the hold of a transfer, or drops it when `held` is none.
    asio::awaitable<void> note(core::protocol::message::TransferId transferId, std::optional<Held> held);
    /// Claims a waiting hold of an earlier process that is the same send (same receiver, same files
    /// in the same order), or none.
    asio::awaitable<std::optional<Held>> takeOver(core::protocol::DeviceId receiver,
                                                  core::protocol::message::Offer offer);
    /// The wall-clock time for the start of a new hold.
    [[nodiscard]] std::int64_t now() const { return nowMillis_(); }

private:
    using Holds = storage::OrderedMap<core::protocol::message::TransferId, Held>;

    [[nodiscard]] bool isExpired(const Held& held) const;
    /// Writes `next` and makes it the holds (dropping `claimed` from the restored ones) as one
    /// step that a cancel of the caller cannot split.
    asio::awaitable<void> commit(Holds next, std::optional<core::protocol::message::TransferId> claimed);

    std::function<std::int64_t()> nowMillis_;
    storage::JsonDocument<std::vector<Stored>> document_;
    core::async::AsyncMutex mutex_;
    Holds holds_;
    /// The ids that the last load restored and no takeOver has claimed since, in document order.
    storage::OrderedMap<core::protocol::message::TransferId, bool> restored_;
};

}  // namespace twn::shared::transfer
