// Feeds peer bytes to the preamble and record header decoders: they must answer, never throw,
// and whatever decodes must encode back to the same bytes.
#include "core/protocol/Preamble.hpp"
#include "core/protocol/RecordHeader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twn::core::protocol;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto preamble = Preamble::decode(bytes)) {
        const auto encoded = preamble->encode();
        if (std::memcmp(encoded.data(), data, encoded.size()) != 0) std::abort();
    }
    // The first byte past the header picks the reader's limit, so both small and large limits get exercised.
    const std::int32_t readerMaxRecord = size > 4 ? static_cast<std::int32_t>(data[4]) << 13 : 262144;
    if (const auto header = RecordHeader::decode(bytes.first(size < 4 ? size : 4), readerMaxRecord)) {
        const auto encoded = header->encode();
        if (std::memcmp(encoded.data(), data, encoded.size()) != 0) std::abort();
    }
    return 0;
}
