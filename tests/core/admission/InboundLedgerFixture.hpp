#pragma once
// A ledger over an in-memory record store, on the test loop, with a wall clock the test sets, and
// the few values the ledger and admission tests build their offers from.

#include "core/admission/InboundLedger.hpp"
#include "support/MemoryInboundRecordStore.hpp"
#include "support/TestLoop.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twn::core::admission::ledger_test {

namespace message = protocol::message;
using message::ItemKind;
using message::Offer;
using message::OfferItem;
using message::TransferId;
using protocol::DeviceId;

/// 12:00 on some day in 2026, in wall-clock milliseconds.
inline constexpr std::int64_t T0 = 1'781'265'600'000;
inline constexpr std::int64_t MINUTE = 60'000;
inline constexpr std::int64_t HOUR = 60 * MINUTE;

inline DeviceId device(char hex) {
    return *DeviceId::parse(std::string(32, hex));
}
/// The transfer id written from `n`, so many distinct ids are at hand.
inline TransferId transfer(unsigned n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return TransferId(text);
}
inline OfferItem file(std::string name, std::int64_t size, std::optional<std::int64_t> modifiedAt = 1'700'000'000'000,
                      std::optional<std::string> mediaType = std::nullopt) {
    return OfferItem{ItemKind::File, size, std::move(name), modifiedAt, std::move(mediaType)};
}
inline OfferItem text(std::int64_t size) {
    return OfferItem{ItemKind::Text, size, std::nullopt, std::nullopt, std::nullopt};
}
inline Offer offerOf(TransferId id, std::vector<OfferItem> items) {
    return Offer{std::move(id), std::move(items)};
}

inline InboundRecord inProgress(DeviceId sender, Offer offer, std::int64_t lastActivity, std::int64_t heldBytes = 0) {
    return InboundRecord{
        std::move(sender), std::move(offer), InboundRecord::InProgress{}, lastActivity, heldBytes, false, false,
        std::nullopt};
}
inline InboundRecord finished(DeviceId sender, Offer offer, InboundRecord::State state, std::int64_t lastActivity) {
    return InboundRecord{std::move(sender), std::move(offer), std::move(state), lastActivity, 0, false, false,
                         std::nullopt};
}

struct LedgerFixture {
    LedgerFixture() = default;
    explicit LedgerFixture(std::vector<InboundRecord> stored) : store(std::move(stored)) {}

    template <class T>
    T run(asio::awaitable<T> work) {
        return loop.run(std::move(work));
    }
    [[nodiscard]] std::optional<InboundRecord> stored(const DeviceId& sender, const TransferId& id) const {
        return store.peek(sender, id);
    }

    test::TestLoop loop;
    test::MemoryInboundRecordStore store;
    std::int64_t now = T0;
    InboundLedger ledger{store, [this] { return now; }};
};

}  // namespace twn::core::admission::ledger_test
