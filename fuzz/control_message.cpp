// Feeds arbitrary plaintexts to the control-message reader. It must never throw, and whatever it
// reads as Valid must write back to bytes that read as the same message.
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twn::core::protocol::message;
    const auto parsed = ControlMessage::parse(std::span(data, size));
    (void)toString(parsed);
    if (const auto* valid = std::get_if<Valid<ControlMessage>>(&parsed)) {
        const auto again = ControlMessage::parse(ControlMessageCodec::encode(valid->value));
        if (again != parsed) __builtin_trap();
        if (const auto* offer = std::get_if<Offer>(&valid->value)) {
            // Every index and offset the offer allows must be checkable without a fault.
            std::vector<HeldItem> held;
            for (std::size_t i = 0; i < offer->items.size(); ++i) {
                held.emplace_back(HeldPartial{static_cast<std::int32_t>(i), offer->items[i].size, ""});
            }
            (void)Accept{std::move(held)}.violationAgainst(*offer);
        }
    }
    return 0;
}
