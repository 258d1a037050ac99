#pragma once
// The numbers every layer of the protocol shares; each layer reads them from here and repeats
// none of them as a literal. Sizes of texts are bytes of UTF-8, lengths in scalars count
// Unicode scalar values.

#include <cstdint>

namespace twn::core::protocol {

struct ProtocolLimits final {
    ProtocolLimits() = delete;

    /// Largest declared size, in bytes, of an offered text item.
    static constexpr std::int64_t MAX_TEXT_SIZE = 1048576;
    /// Largest declared size, in bytes, of an offered notification item.
    static constexpr std::int64_t MAX_NOTIFICATION_SIZE = 262144;
    /// Largest integer a JSON number may carry in either direction (2^53 - 1).
    static constexpr std::int64_t MAX_SAFE_INTEGER = 9007199254740991;

    /// Bytes of the authentication tag that sealing adds to every record's plaintext.
    static constexpr std::int32_t TAG_SIZE = 16;
    /// Largest plaintext of a Control record, that is of one encoded control message.
    static constexpr std::int32_t MAX_CONTROL_PLAINTEXT = 262144;
    /// Smallest "maxRecord" (largest acceptable Data plaintext) a device may announce.
    static constexpr std::int32_t MIN_MAX_RECORD = 16384;
    /// Largest "maxRecord" a device may announce.
    static constexpr std::int32_t MAX_MAX_RECORD = 1048576;
    /// The "maxRecord" this system's devices announce in their own Hello.
    static constexpr std::int32_t DEFAULT_MAX_RECORD = 262144;
    /// Most items in one offer.
    static constexpr std::int32_t MAX_ITEMS_PER_OFFER = 500;
    /// Largest item name in an offer, in bytes.
    static constexpr std::int32_t MAX_ITEM_NAME_BYTES = 255;
    /// Largest media type of an item, in bytes.
    static constexpr std::int32_t MAX_MEDIA_TYPE_BYTES = 127;
    /// Largest detail text of an error message, in bytes.
    static constexpr std::int32_t MAX_ERROR_DETAIL_BYTES = 256;
    /// Largest local file name made from a peer's item name, in bytes.
    static constexpr std::int32_t MAX_DISPLAY_NAME_BYTES = 200;
    /// Longest cleaned device name, in scalars.
    static constexpr std::int32_t MAX_DEVICE_NAME_SCALARS = 64;
    /// Largest device name in a Hello, in bytes.
    static constexpr std::int32_t MAX_DEVICE_NAME_BYTES = 256;
    /// Largest platform word in a Hello, in bytes.
    static constexpr std::int32_t MAX_PLATFORM_BYTES = 16;
    /// Largest application version in a Hello, in bytes.
    static constexpr std::int32_t MAX_APP_VERSION_BYTES = 32;
    /// Longest application name of a phone notification, in scalars.
    static constexpr std::int32_t MAX_NOTIFICATION_APP_NAME_SCALARS = 64;
    /// Longest notification title, in scalars.
    static constexpr std::int32_t MAX_NOTIFICATION_TITLE_SCALARS = 256;
    /// Longest notification text, in scalars.
    static constexpr std::int32_t MAX_NOTIFICATION_TEXT_SCALARS = 4096;
};

}  // namespace twn::core::protocol
