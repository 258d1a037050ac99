#pragma once
// A TransferLock for tests: a transfer the test marks busy is never worked on (as when a session of
// it is live), every other runs its work at once. It records each request and whether the work ran,
// and can run a step of the test just before the work (as another task would between a first look
// and the lock).

#include "core/admission/InboundStorage.hpp"
#include "core/admission/TransferLock.hpp"

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace twn::test {

class RecordingTransferLock : public core::admission::TransferLock {
public:
    using Key = core::admission::InboundTransferKey;

    asio::awaitable<bool> ifIdle(core::protocol::DeviceId sender, core::protocol::message::TransferId transferId,
                                 Work work) override {
        Key key{std::move(sender), std::move(transferId)};
        const bool idle = !busy.contains(key);
        requests.emplace_back(key, idle);
        if (!idle) co_return false;
        if (beforeWork) beforeWork(key);
        ++running;
        co_await work();
        --running;
        co_return true;
    }

    /// Transfers whose sessions count as live.
    std::set<Key> busy;
    /// Each request with whether its work ran.
    std::vector<std::pair<Key, bool>> requests;
    std::function<void(const Key&)> beforeWork;
    /// Works running now (so a double can tell it is called inside the lock).
    int running = 0;
};

}  // namespace twn::test
