// Feeds arbitrary bytes to the notification reader. It must never throw; whatever it reads as
// Valid must write back to bytes that read as the same payload, and cleaning it must not fail.
#include "core/protocol/message/NotificationPayload.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twn::core::protocol::message;
    const auto parsed = NotificationPayload::parse(std::span(data, size));
    (void)toString(parsed);
    if (const auto* valid = std::get_if<Valid<NotificationPayload>>(&parsed)) {
        if (NotificationPayload::parse(valid->value.encode()) != parsed) __builtin_trap();
        (void)valid->value.cleaned();
    }
    return 0;
}
