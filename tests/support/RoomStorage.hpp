/*
 * Stands in for storage where a test only exercises the decision on a new offer. `roomFor` first
 * notes the offer, then fails with `roomFailure` if one is set, else answers `room`. A test sets
 * those two fields before the decision runs and reads `roomAsked` afterwards.
 */
#pragma once
// An InboundStorage for tests of decisions on new offers: only `roomFor` answers (with `room` or
// `roomFailure`, noting each offer asked about); every other operation is a test error.

#include "core/admission/InboundStorage.hpp"

#include <exception>
#include <stdexcept>
#include <vector>

namespace twn::test {

class RoomStorage final : public core::admission::InboundStorage {
public:
    asio::awaitable<core::admission::Room> roomFor(core::protocol::DeviceId,
                                                   core::protocol::message::Offer offer) override {
        // The offer is noted before any failure, so `roomAsked` lists it even when the call
        // throws.
        roomAsked.push_back(std::move(offer));
        // The rethrow runs inside the coroutine body, so the caller meets the failure when it
        // awaits the result, not when it calls `roomFor`.
        if (roomFailure) std::rethrow_exception(roomFailure);
        co_return room;
    }
    // With no co_ keyword these overrides are ordinary functions, so the logic_error is thrown by
    // the call itself, before anything is awaited.
    asio::awaitable<void> deleteOrphans(std::set<core::admission::InboundTransferKey>) override { throw unused(); }
    asio::awaitable<void> discard(core::protocol::DeviceId, core::protocol::message::TransferId) override {
        throw unused();
    }
    asio::awaitable<void> movePartial(core::protocol::DeviceId, core::protocol::message::TransferId, std::int32_t,
                                      core::protocol::message::TransferId, std::int32_t) override {
        throw unused();
    }
    asio::awaitable<std::shared_ptr<core::admission::InboundTransfer>> open(core::protocol::DeviceId,
                                                                            core::protocol::message::Offer,
                                                                            bool) override {
        throw unused();
    }
    asio::awaitable<std::map<std::int32_t, std::int64_t>> partials(core::protocol::DeviceId,
                                                                   core::protocol::message::TransferId) override {
        throw unused();
    }

    // Unless a test changes it, every offer asked about gets `Room::Enough`.
    core::admission::Room room = core::admission::Room::Enough{};
    /// When set, `roomFor` fails with it.
    std::exception_ptr roomFailure;
    std::vector<core::protocol::message::Offer> roomAsked;

private:
    static std::logic_error unused() { return std::logic_error("not used by decisions on new offers"); }
};

}  // namespace twn::test
