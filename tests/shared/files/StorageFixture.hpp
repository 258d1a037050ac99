/*
 * Gives each test a FileInboundStorage wired to a one-thread pool, an OpenSSL crypto provider and
 * a recording delivery. It also adds helpers to open a transfer, to receive one item in a single
 * append, and to name an item's part, done and placing files. The store callback records each
 * stored path under a mutex, and storedPaths hands out a copy. A test may swap the storage through
 * makeStorage for a subclass before using it.
 */
#pragma once
// A file storage over a fresh sandbox ("dest" and "partials" in it), driven on the test loop.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

namespace twn::shared::files::testing {

using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;

// The dereference assumes the fixed text parses; every helper below keys its files by this sender.
inline const DeviceId SENDER = *DeviceId::parse("0123456789abcdef0123456789abcdef");
inline const TransferId TRANSFER("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
inline const TransferId OTHER_TRANSFER("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline OfferItem fileItem(std::string name, std::int64_t size, std::optional<std::int64_t> modifiedAt = std::nullopt) {
    return OfferItem{ItemKind::File, size, std::move(name), modifiedAt, std::nullopt};
}

/// A text or notification item.
inline OfferItem plainItem(ItemKind kind, std::int64_t size) {
    return OfferItem{kind, size, std::nullopt, std::nullopt, std::nullopt};
}

class StorageFixture : public ::testing::Test {
public:
    /// Makes the storage; a test may replace it (a seam) before using it.
    StorageFixture() { storage = makeStorage<FileInboundStorage>(); }
    // Joining in the destructor body, before any member is destroyed, lets work queued on the pool
    // finish while the storage, crypto, delivery and stored list still exist.
    ~StorageFixture() override { pool.join(); }

    template <class S>
    std::unique_ptr<S> makeStorage() {
        // The lock lets the callback run from the pool thread as well as from the loop without
        // racing storedPaths.
        return std::make_unique<S>(partials, destination, crypto, delivery, pool, [this](const StoredFile& file) {
            std::lock_guard lock(storedMutex);
            stored.push_back(file.path);
        });
    }

    std::shared_ptr<core::admission::InboundTransfer> open(const Offer& offer, bool resume = false) {
        // The open is run to completion on the test loop and its transfer returned; resume asks
        // the storage to pick up files left by an earlier connection.
        return loop.run(storage->open(SENDER, offer, resume));
    }

    /// begin at `offset`, one append of `content`, store.
    void receive(core::admission::InboundTransfer& transfer, std::int32_t index, const std::string& content,
                 std::int64_t offset = 0) {
        loop.run(transfer.begin(index, offset));
        const auto bytes = bytesOf(content);
        loop.run(transfer.append(bytes));
        loop.run(transfer.store(index));
    }

    [[nodiscard]] std::string part(std::int32_t index, const TransferId& transfer = TRANSFER) const {
        // The name is the transfer key followed directly by the index and a suffix: item 3 gives
        // "<key>3.part". Only part takes another transfer id.
        return partials + "/" + FileInboundStorage::transferKey(SENDER, transfer) + std::to_string(index) + ".part";
    }
    [[nodiscard]] std::string done(std::int32_t index) const {
        return partials + "/" + FileInboundStorage::transferKey(SENDER, TRANSFER) + std::to_string(index) + ".done";
    }
    [[nodiscard]] std::string placing(std::int32_t index) const {
        return partials + "/" + FileInboundStorage::transferKey(SENDER, TRANSFER) + std::to_string(index) + ".placing";
    }
    [[nodiscard]] std::vector<std::string> storedPaths() {
        std::lock_guard lock(storedMutex);
        return stored;
    }

    test::TempFolder sandbox;
    std::string destination = sandbox / "dest";
    std::string partials = sandbox / "partials";
    test::TestLoop loop;
    asio::thread_pool pool{1};
    core::crypto::OpenSslCryptoProvider crypto;
    test::RecordingDelivery delivery;
    std::mutex storedMutex;
    std::vector<std::string> stored;
    std::unique_ptr<FileInboundStorage> storage;
};

}  // namespace twn::shared::files::testing
