// Feeds arbitrary payloads to the Hello reader. It must never throw, and whatever it reads as
// Valid must write back to bytes that read as the same Hello.
#include "core/protocol/message/Hello.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twn::core::protocol::message;
    const auto parsed = Hello::parse(std::span(data, size));
    (void)toString(parsed);
    if (const auto* valid = std::get_if<Valid<Hello>>(&parsed)) {
        if (Hello::parse(valid->value.encode()) != parsed) __builtin_trap();
    }
    return 0;
}
