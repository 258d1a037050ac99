#pragma once
// The files placed for each incoming transfer, kept until the model learns that the transfer has
// ended and hands them to its events (for the notice and the reveal in the file manager). A
// transfer whose end never reaches this process (cut off, then resumed after a restart or
// discarded) would keep its list for good: only the latest MAX_TRANSFERS are kept.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/files/StoredFile.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace twn::ui {

class StoredFiles {
public:
    /// How many transfers' lists are kept; a new one beyond it drops the one recorded longest ago.
    static constexpr std::size_t MAX_TRANSFERS = 64;

    /// Adds the file's path to its transfer's list, in the order reported. Any thread.
    void record(const shared::files::StoredFile& file);
    /// Removes the transfer's list and gives it; empty when nothing was stored (or it was taken).
    [[nodiscard]] std::vector<std::string> take(const core::protocol::DeviceId& sender,
                                                const core::protocol::message::TransferId& transferId);

    /// "<device id hex>:<transfer id hex>".
    [[nodiscard]] static std::string keyOf(const core::protocol::DeviceId& sender,
                                           const core::protocol::message::TransferId& transferId);

    /// How many transfers have a list now.
    [[nodiscard]] std::size_t size();

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> paths_;
    /// The keys of `paths_`, the first recorded first.
    std::deque<std::string> order_;
};

}  // namespace twn::ui
