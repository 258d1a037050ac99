/*
 * Checks and builds transfer ids. The public constructor and fromBytes throw on bad input, while
 * parse answers none instead. Paths that have already checked their text hand it to the private
 * Checked constructor, so the check is not made twice.
 */
#include "core/protocol/message/TransferId.hpp"

#include "core/protocol/DeviceId.hpp"

#include <stdexcept>

namespace twn::core::protocol::message {

namespace {

bool isTransferIdText(std::string_view text) {
    return isLowercaseHex(text, static_cast<std::int32_t>(TransferId::HEX_LENGTH));
}

}  // namespace

TransferId::TransferId(std::string hex) : hex_(std::move(hex)) {
    if (!isTransferIdText(hex_)) throw std::invalid_argument("not a transfer id");
}

std::optional<TransferId> TransferId::parse(std::string_view text) {
    if (!isTransferIdText(text)) return std::nullopt;
    return TransferId(Checked{}, std::string(text));
}

TransferId TransferId::fromBytes(std::span<const std::uint8_t> bytes) {
    // Exactly 16 bytes are accepted; at two hex characters per byte they give the 32 characters
    // that parse requires.
    if (bytes.size() != BYTE_SIZE) throw std::invalid_argument("not a transfer id");
    return TransferId(Checked{}, toLowercaseHex(bytes));
}

}  // namespace twn::core::protocol::message
