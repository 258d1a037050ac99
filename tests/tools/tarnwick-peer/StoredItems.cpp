#include "StoredItems.hpp"

#include <fstream>

namespace twn::test::peer {

void StoredItems::add(const shared::files::StoredFile& file) {
    std::lock_guard lock(mutex_);
    placed_[{file.sender.hex(), file.transferId.toString()}].push_back(file.path);
}

std::vector<std::string> StoredItems::take(const core::protocol::DeviceId& sender,
                                           const core::protocol::message::TransferId& transferId) {
    std::lock_guard lock(mutex_);
    auto found = placed_.find({sender.hex(), transferId.toString()});
    if (found == placed_.end()) return {};
    std::vector<std::string> paths = std::move(found->second);
    placed_.erase(found);
    return paths;
}

nlohmann::json StoredItems::describe(const std::vector<std::string>& paths,
                                     const core::crypto::CryptoProvider& crypto) {
    nlohmann::json items = nlohmann::json::array();
    // Small reads: a buffer above the allocator's mapping threshold, freed on a pool thread, raises
    // that threshold and leaves every pool thread's arena holding a buffer's worth of free memory.
    std::vector<char> buffer(1 << 16);
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        auto hash = crypto.sha256();
        std::int64_t size = 0;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            hash->update(
                std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)));
            size += got;
        }
        const auto digest = hash->digest();
        items.push_back(
            {{"path", path}, {"size", in.bad() ? -1 : size}, {"sha256", core::protocol::toLowercaseHex(digest)}});
    }
    return items;
}

}  // namespace twn::test::peer
