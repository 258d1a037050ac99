// Feeds arbitrary bytes to the TXT record reader. It must never throw, every pair it gives must be
// well-formed UTF-8 with a non-empty key, and pairs that fit an entry must encode back to a record
// that reads as the same pairs.
#include "core/discovery/TxtRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/protocol/text/Unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twn::core::discovery;
    using twn::core::protocol::text::Unicode;
    const TxtPairs pairs = TxtRecord::decode(std::span(data, size));
    bool encodable = true;
    for (const auto& [key, value] : pairs) {
        if (key.empty() || !Unicode::isWellFormed(key) || !Unicode::isWellFormed(value)) __builtin_trap();
        if (key.find('=') != std::string::npos || key.size() + 1 + value.size() > TxtRecord::MAX_ENTRY_SIZE) {
            encodable = false;
        }
    }
    if (encodable && TxtRecord::decode(TxtRecord::encode(pairs)) != pairs) __builtin_trap();
    return 0;
}
