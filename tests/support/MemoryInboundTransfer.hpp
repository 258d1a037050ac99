#pragma once
// An in-memory InboundTransfer for tests of the receiving side: keeps each item's bytes, logs every
// call in order ("held", "begin(1,0)", "append(1,5)", "store(1)", "end(Completed)"), and checks the
// contract the conversation must keep (append only into a begun item and never past its offered
// size, begin and store at most once per item, end exactly once and after every store). A breach is
// recorded in `breaches`, never thrown, so a test or fuzz target sees it after the run.
//
// A test can hold the local user's wish (`wish`), make `held` report prefixes, make a store fail or
// wait for a gate, and make `end` wait.

#include "core/admission/InboundOutcome.hpp"
#include "core/admission/InboundTransfer.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Signal.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/HeldItem.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twn::test {

class MemoryInboundTransfer : public core::admission::InboundTransfer {
public:
    explicit MemoryInboundTransfer(core::protocol::message::Offer offer);

    /// What `held` reports; the prefix of a partial item counts as held bytes of unknown value.
    void holdAlready(std::vector<core::protocol::message::HeldItem> held);
    /// Makes `store(index)` throw `failure`.
    void failStore(std::int32_t index, std::exception_ptr failure);
    /// Makes `store(index)` wait until `gate` is completed (the gate must outlive the transfer).
    void gateStore(std::int32_t index, const core::async::Signal& gate);
    /// Makes `end` wait until `gate` is completed (the gate must outlive the transfer), as storing a
    /// partial's last bytes and its record can take a while.
    void gateEnd(const core::async::Signal& gate) { endGate_ = &gate; }
    /// Makes `append` throw `failure` (once).
    void failAppend(std::exception_ptr failure) { appendFailure_ = std::move(failure); }
    /// Defines `pausedHere` as a stream of `wishes()`; without it the default single `false` is used.
    void followWishes() { followWishes_ = true; }
    [[nodiscard]] core::async::Observable<bool>& wishes() { return wishes_; }

    // InboundTransfer
    core::async::Stream<bool> pausedHere() override;
    asio::awaitable<void> append(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<void> begin(std::int32_t index, std::int64_t offset) override;
    asio::awaitable<void> end(core::admission::InboundOutcome outcome) override;
    asio::awaitable<std::vector<core::protocol::message::HeldItem>> held() override;
    asio::awaitable<void> pausedBySender(bool paused) override;
    asio::awaitable<void> store(std::int32_t index) override;
    /// Notes the group in `groups`, then stores each item as `store` does.
    asio::awaitable<void> storeAll(std::vector<std::int32_t> indexes) override;

    /// Every call, in order.
    [[nodiscard]] const std::vector<std::string>& calls() const { return calls_; }
    /// The calls as one text joined by " ".
    [[nodiscard]] std::string log() const;
    /// Rules of the contract the conversation broke; empty when it kept them all.
    [[nodiscard]] const std::vector<std::string>& breaches() const { return breaches_; }
    /// The bytes appended to the item in this conversation.
    [[nodiscard]] const std::vector<std::uint8_t>& bytesOf(std::int32_t index) const { return items_.at(index); }
    /// Bytes held for the item: the prefix held before plus what was appended since.
    [[nodiscard]] std::int64_t heldOf(std::int32_t index) const;
    [[nodiscard]] const std::optional<core::admission::InboundOutcome>& ended() const { return ended_; }
    [[nodiscard]] int endCount() const { return endCount_; }
    /// The largest number of bytes ever held for one item, over its offered size (0 when never over).
    [[nodiscard]] std::int64_t mostOverSize() const { return mostOverSize_; }
    [[nodiscard]] const std::vector<std::int32_t>& stored() const { return stored_; }
    /// The items of each `storeAll`, in the order of the calls.
    [[nodiscard]] const std::vector<std::vector<std::int32_t>>& groups() const { return groups_; }

private:
    void breach(std::string what) { breaches_.push_back(std::move(what)); }

    core::protocol::message::Offer offer_;
    std::vector<core::protocol::message::HeldItem> held_;
    std::map<std::int32_t, std::vector<std::uint8_t>> items_;
    std::map<std::int32_t, std::int64_t> prefix_;
    std::map<std::int32_t, std::exception_ptr> storeFailures_;
    std::map<std::int32_t, const core::async::Signal*> storeGates_;
    const core::async::Signal* endGate_ = nullptr;
    std::exception_ptr appendFailure_;
    bool followWishes_ = false;
    core::async::Observable<bool> wishes_{false};

    std::vector<std::string> calls_;
    std::vector<std::string> breaches_;
    std::optional<std::int32_t> open_;
    std::vector<std::int32_t> begun_;
    std::vector<std::int32_t> stored_;
    std::vector<std::vector<std::int32_t>> groups_;
    std::optional<core::admission::InboundOutcome> ended_;
    int endCount_ = 0;
    bool storing_ = false;
    std::int64_t mostOverSize_ = 0;
};

}  // namespace twn::test
