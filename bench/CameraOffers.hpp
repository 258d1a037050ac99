#pragma once
// The offers the storage benchmarks fill their documents with: 500 items (the largest offer) named
// as a phone's camera and screenshots name them, so that a row is as long as a real one.

#include <cstdio>
#include <string>

#include "core/protocol/message/ControlMessage.hpp"

namespace twn::bench {

constexpr int CAMERA_ITEMS = 500;

/// 32 hex digits that differ for every `value`: a transfer id or a device id.
inline std::string hex32(unsigned value) {
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", value, value * 2654435761U, ~value, value ^ 0x5bd1e995U);
    return text;
}

/// Offer number `index`, with a transfer id of its own.
inline core::protocol::message::Offer cameraOffer(int index) {
    namespace message = core::protocol::message;
    message::Offer offer{message::TransferId(hex32(static_cast<unsigned>(index) + 1)), {}};
    offer.items.reserve(CAMERA_ITEMS);
    for (int i = 0; i < CAMERA_ITEMS; ++i) {
        char name[64];
        if (i % 5 == 4) {
            std::snprintf(name, sizeof name, "Screenshot from 2026-12-%02d %02d-%02d-%02d.png", 1 + index % 28, i % 24,
                          i % 60, (i * 7) % 60);
        } else {
            std::snprintf(name, sizeof name, "IMG_2026%02d%02d_%06d.jpg", 1 + index % 12, 1 + i % 28,
                          index * CAMERA_ITEMS + i);
        }
        offer.items.push_back(message::OfferItem{message::ItemKind::File, 2'000'000 + 7919LL * i, std::string(name),
                                                 1'765'000'000'000LL + 61'000LL * i,
                                                 std::string(i % 5 == 4 ? "image/png" : "image/jpeg")});
    }
    return offer;
}

}  // namespace twn::bench
