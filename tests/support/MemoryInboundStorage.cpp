/*
 * Keeps the partial prefixes as a map of item index to byte count per sender and transfer key, and
 * logs the calls that read or change them through `note`, each entry made before the call acts.
 * `open` makes a new MemoryInboundTransfer on each call and, when resuming, seeds it with the
 * prefixes held for its key. `roomFor` returns the public `room` and is not logged. `log` and
 * `callsOf` read the entries back.
 */
#include "MemoryInboundStorage.hpp"

#include <utility>

namespace twn::test {

using core::protocol::DeviceId;
using core::protocol::message::HeldItem;
using core::protocol::message::HeldPartial;
using core::protocol::message::Offer;
using core::protocol::message::TransferId;

// A hex of "000a" gives "a"; an id of only zeros gives "0" rather than an empty string.
std::string shortId(const TransferId& id) {
    const std::string& hex = id.hex();
    const auto first = hex.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : hex.substr(first);
}

void MemoryInboundStorage::note(std::string call) {
    calls.push_back(call);
    // `onCall` runs before the call acts, so a test can change the storage (say, with
    // `holdPartial`) and the same call then sees the change.
    if (onCall) onCall(call);
}

void MemoryInboundStorage::holdPartial(const DeviceId& sender, const TransferId& id, std::int32_t index,
                                       std::int64_t bytes) {
    // Replaces any count held for the same index.
    partials_[{sender, id}][index] = bytes;
}

void MemoryInboundStorage::dropPartial(const DeviceId& sender, const TransferId& id, std::int32_t index) {
    // Does nothing when the transfer holds no partials.
    if (auto found = partials_.find({sender, id}); found != partials_.end()) found->second.erase(index);
}

std::map<std::int32_t, std::int64_t> MemoryInboundStorage::partialsOf(const DeviceId& sender,
                                                                      const TransferId& id) const {
    const auto found = partials_.find({sender, id});
    return found == partials_.end() ? std::map<std::int32_t, std::int64_t>{} : found->second;
}

asio::awaitable<void> MemoryInboundStorage::deleteOrphans(std::set<Key> inProgress) {
    note("deleteOrphans");
    // Drops whole transfers whose keys are not in `inProgress`; a listed transfer keeps its entry
    // even if its map is empty.
    std::erase_if(partials_, [&](const auto& entry) { return !inProgress.contains(entry.first); });
    co_return;
}

asio::awaitable<void> MemoryInboundStorage::discard(DeviceId sender, TransferId id) {
    note("discard(" + shortId(id) + ")");
    // Forgets every partial of the transfer at once.
    partials_.erase({sender, id});
    co_return;
}

asio::awaitable<core::admission::Room> MemoryInboundStorage::roomFor(DeviceId, Offer) {
    co_return room;
}

asio::awaitable<void> MemoryInboundStorage::movePartial(DeviceId sender, TransferId from, std::int32_t fromIndex,
                                                        TransferId to, std::int32_t toIndex) {
    note("move(" + shortId(from) + ":" + std::to_string(fromIndex) + "->" + shortId(to) + ":" +
         std::to_string(toIndex) + ")");
    auto source = partials_.find({sender, from});
    // A missing transfer or item leaves everything as it was, though the call is already logged.
    if (source == partials_.end()) co_return;
    auto item = source->second.find(fromIndex);
    if (item == source->second.end()) co_return;
    // Overwrites any count held at the target index, then removes the source item, so the bytes
    // are held in one place only.
    partials_[{sender, to}][toIndex] = item->second;
    source->second.erase(item);
}

asio::awaitable<std::shared_ptr<core::admission::InboundTransfer>> MemoryInboundStorage::open(DeviceId sender,
                                                                                              Offer offer,
                                                                                              bool resume) {
    note("open(" + shortId(offer.transferId) + (resume ? ",resume)" : ")"));
    const Key key{sender, offer.transferId};
    // A fresh open forgets the transfer's partials, so a later `partials` call reports none for
    // it.
    if (!resume) partials_.erase(key);
    auto transfer = std::make_shared<MemoryInboundTransfer>(offer);
    if (resume) {
        std::vector<HeldItem> held;
        for (const auto& [index, bytes] : partialsOf(sender, offer.transferId)) {
            // The transfer gets each index and byte count; the third field is a fixed string of 64
            // '0' characters.
            held.emplace_back(HeldPartial{index, bytes, std::string(64, '0')});
        }
        transfer->holdAlready(std::move(held));
    }
    // Holding shared ownership lets a test inspect a transfer after the code under test has let it
    // go.
    opened.push_back(transfer);
    co_return transfer;
}

asio::awaitable<std::map<std::int32_t, std::int64_t>> MemoryInboundStorage::partials(DeviceId sender, TransferId id) {
    note("partials(" + shortId(id) + ")");
    co_return partialsOf(sender, id);
}

std::string MemoryInboundStorage::log() const {
    std::string text;
    for (const auto& call : calls) {
        // Single spaces between entries, none at the ends; empty text when nothing was called.
        if (!text.empty()) text += ' ';
        text += call;
    }
    return text;
}

std::vector<std::string> MemoryInboundStorage::callsOf(const std::string& kind) const {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        // `rfind` from position 0 is a prefix test: kind "open" finds both "open(1)" and
        // "open(1,resume)".
        if (call.rfind(kind, 0) == 0) found.push_back(call);
    }
    return found;
}

}  // namespace twn::test
