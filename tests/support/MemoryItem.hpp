#pragma once
// An offered item's source in memory for sender tests, with the faults a real source shows: a
// change found after the fact, a source that can no longer be opened, one that ends early, and
// reads that hand back fewer bytes than asked for. It counts opens and bytes read, so a test sees
// what the code under test read.

#include "core/sender/ItemStream.hpp"
#include "core/sender/OutboundItem.hpp"
#include "core/sender/SourceException.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::test {

class MemoryItem final : public core::sender::OutboundItem {
public:
    explicit MemoryItem(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    /// `size` bytes of a repeating pattern.
    [[nodiscard]] static std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 1) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xff);
        return bytes;
    }

    asio::awaitable<bool> isUnchanged() override {
        ++unchangedAsks;
        co_return unchanged;
    }
    asio::awaitable<std::unique_ptr<core::sender::ItemStream>> open(std::int64_t offset) override {
        ++opens;
        if (failOpen) throw core::sender::SourceException("cannot open", nullptr, failKind);
        co_return std::make_unique<Stream>(*this, static_cast<std::size_t>(offset));
    }

    std::vector<std::uint8_t> bytes_;
    bool unchanged = true;
    bool failOpen = false;
    /// How an open that fails says it failed.
    core::sender::SourceException::Kind failKind = core::sender::SourceException::Kind::Changed;
    /// Each read gives at most this many bytes (0: as many as asked for).
    std::size_t readLimit = 0;
    int opens = 0;
    int unchangedAsks = 0;
    int openStreams = 0;
    std::int64_t bytesRead = 0;

private:
    class Stream final : public core::sender::ItemStream {
    public:
        Stream(MemoryItem& item, std::size_t position) : item_(item), position_(position) { ++item_.openStreams; }
        ~Stream() override { close(); }
        void close() noexcept override {
            if (!closed_) --item_.openStreams;
            closed_ = true;
        }
        asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
            if (position_ >= item_.bytes_.size()) co_return END_OF_STREAM;
            std::size_t n = std::min(buffer.size(), item_.bytes_.size() - position_);
            if (item_.readLimit != 0) n = std::min(n, item_.readLimit);
            std::copy_n(item_.bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
            position_ += n;
            item_.bytesRead += static_cast<std::int64_t>(n);
            co_return static_cast<std::int32_t>(n);
        }

    private:
        MemoryItem& item_;
        std::size_t position_;
        bool closed_ = false;
    };
};

}  // namespace twn::test
